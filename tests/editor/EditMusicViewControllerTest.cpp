// The sound editor over a real board and a real library file: opening it on a button,
// walking through the category's filled buttons, choosing a file, saving (and what the
// library, the caches and the board hold afterwards), the message line cut to its width,
// closing, and the remembered "move on after saving" switch.

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QToolTip>
#include <memory>

#include "EditorFixture.h"
#include "library/LoudnessStore.h"
#include "litedb/LiteLog.h"
#include "platform/Alert.h"
#include "platform/OpenPanel.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Appends `name` to soundPath() with no separator, so paths built here match how fieldsOf expects
// the editor to show relative library sources, e.g. "three.mp3" becomes soundPath() followed
// directly by "three.mp3".
QString inSoundFolder(const QString& name) { return qs(soundPath()) + name; }

// The tooltip `widget` shows when the pointer rests on it; "" for none.
QString toolTipShownBy(QWidget* widget) {
  // The centre is in the widget's own coordinates; the help event carries it both as is and mapped
  // to global coordinates, as a real pointer hover would.
  const QPoint at = widget->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  // sendEvent delivers synchronously, so the tooltip, if the widget shows one, is already up when
  // the next line checks it.
  QApplication::sendEvent(widget, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The message line as it is drawn, beside a plain label drawing `text` in its place.
bool drawsAs(MessageLabel* line, const QString& text) {
  // The plain label is a sibling of the message line, so it inherits the same parent font and
  // palette and renders under the same conditions.
  QLabel plain(text, line->parentWidget());
  // Plain text keeps markup-like characters in a message from being rendered as rich text, which
  // would break the pixel comparison.
  plain.setTextFormat(Qt::PlainText);
  // Matching geometry makes both grabs the same size, so only the drawn text can make them differ.
  plain.setGeometry(line->geometry());
  // True only if the message line paints exactly what a plain label would paint for `text`, for
  // example the cut string ending in "…" rather than the whole message.
  return line->grab().toImage() == plain.grab().toImage();
}

}  // namespace

// Each private slot is a Qt Test case; init and cleanup run around every case and every data row,
// so each row gets a fresh fixture, library and board.
class EditMusicViewControllerTest : public QObject {
  Q_OBJECT

 private:
  // Recreated in init, so library files and folders never carry over between cases.
  std::unique_ptr<BoardFixture> world;
  // Built only by startBoard, after the library has been written, so the board loads the rows the
  // case set up.
  std::unique_ptr<ViewController> board;
  // QPointer becomes null once the dialog deletes itself on close, so cases can wait on isNull,
  // and `delete editor.data()` is a no-op after that.
  QPointer<EditMusicViewController> editor;
  // Set only inside writeCategoryOne, so it is still empty while the _data functions run.
  QString outsideTwelve;
  // Filled by the LiteLog sink installed in init; cases check only whether it is empty.
  std::vector<std::string> logged;

  // Category 1 fills buttons 3, 7 and 12; button 12's file lies outside the sound
  // folder. Category 2 fills button 9, which the walk through category 1 must skip.
  void writeCategoryOne(const std::string& idOfSeven = "K7") {
    // Button 12's source is an absolute path outside the sound folder; fieldsOf(12) expects it
    // shown unchanged, without the sound folder prefix.
    outsideTwelve = world->path("elsewhere/twelve.mp3");
    QVERIFY(QDir().mkpath(world->path("elsewhere")));
    QFile twelve(outsideTwelve);
    QVERIFY(twelve.open(QIODevice::WriteOnly));
    // The fields of each row are id, category, button number, title, music source and hotkey; the
    // nullopt hotkey on K12 is expected to show as "", the same as the empty string on C9.
    world->writeLibrary(
        {{"K3", categoryId(1), 3, "三", "three.mp3", "A"},
         {idOfSeven, categoryId(1), 7, "七", "seven.mp3", "Q"},
         {"K12", categoryId(1), 12, "十二", outsideTwelve.toStdString(), std::nullopt},
         {"C9", categoryId(2), 9, "九", "nine.mp3", ""}});
    // Only three.mp3 and seven.mp3 are created in the sound folder; nine.mp3 is never needed
    // because button 9 belongs to the other category.
    for (const char* name : {"three.mp3", "seven.mp3"}) {
      QFile file(inSoundFolder(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
  }

  void startBoard() {
    board = std::make_unique<ViewController>();
    board->show();
    // QVERIFY returns from this helper only, so a calling case runs on after a failure here; later
    // checks in that case then fail.
    QVERIFY(QTest::qWaitForWindowActive(board.get()));
  }

  void openOn(int n) {
    // openEditorOn returns null for an empty button, as the first case checks, so QVERIFY stops
    // here before any field is read.
    editor = openEditorOn(*board, n);
    QVERIFY(editor);
    // Waits, rather than checks once, because window activation is delivered through the event
    // loop.
    QTRY_COMPARE(QApplication::activeWindow(), editor.data());
  }

  // Expected shownFields for a button, in the order id, number, full music path, title, hotkey;
  // any number other than 3, 7 or 12 yields an empty list.
  QStringList fieldsOf(int n) const {
    if (n == 3) return {"K3", "3", inSoundFolder("three.mp3"), "三", "A"};
    if (n == 7) return {"K7", "7", inSoundFolder("seven.mp3"), "七", "Q"};
    if (n == 12) return {"K12", "12", outsideTwelve, "十二", ""};
    return {};
  }

  // Board buttons are tagged 100 plus their number, so button 7 is the QPushButton with tag 107.
  QString boardTitle(int n) const { return board->viewWithTag<QPushButton>(100 + n)->text(); }

  // Chooses `path` in the file panel, checking how the editor set the panel up.
  void choose(const QString& path, int response = OpenPanel::ModalResponseOK) {
    // Counts how many times the editor opened the panel; one click should open it exactly once.
    int asked = 0;
    OpenPanel seen;
    OpenPanel::setResponderForTesting([&](OpenPanel& panel) {
      ++asked;
      // The panel's settings are copied as the editor left them, so they can be checked after the
      // click returns.
      seen = panel;
      panel.setURLsForTesting({path.toStdString()});
      // The responder answers in place of the user: any value other than ModalResponseOK is
      // expected to change nothing, as cancelledFileChoiceChangesNothing checks.
      return response;
    });
    editor->findChild<QPushButton*>("btnSelect")->click();
    // The responder is cleared before the checks, because a failing QCOMPARE returns early.
    // cleanup clears it again for cases that fail before reaching this point.
    OpenPanel::setResponderForTesting(nullptr);
    QCOMPARE(asked, 1);
    QCOMPARE(qs(seen.title()), QString("请选择一个音效文件"));
    QCOMPARE(seen.allowedFileTypes(), OpenPanel::soundFileTypes());
    QVERIFY(!seen.allowsMultipleSelection());
    QVERIFY(!seen.canChooseDirectories());
    QVERIFY(seen.canCreateDirectories());
    QVERIFY(seen.canChooseFiles());
  }

 private slots:
  void init() {
    world = std::make_unique<BoardFixture>();
    logged.clear();
    // Captures every log line for the current case; cleanup removes the sink before the fixture
    // goes away.
    setLiteLogSink([this](const std::string& line) { logged.push_back(line); });
  }
  void cleanup() {
    OpenPanel::setResponderForTesting(nullptr);
    // The editor is deleted before its parent board. This is a no-op when the dialog has already
    // closed itself.
    delete editor.data();
    board.reset();
    setLiteLogSink(nullptr);
    // Resets the shared hotkey-editing flag, so a case that fails mid-edit does not leave the next
    // case in editing mode.
    isHotkeyEditing() = false;
    // Restores write permission that the read-only row may have removed, so the fixture can delete
    // the library file.
    QFile::setPermissions(qs(documentPath() + "/data.sqlite"),
                          QFile::ReadOwner | QFile::WriteOwner);
    world.reset();
  }

  void opensAsAWindowModalDialogOverTheBoard() {
    writeCategoryOne();
    startBoard();
    // Button 5 holds nothing in category 1, so no editor opens.
    QVERIFY(!openEditorOn(*board, 5));  // an empty button opens no editor
    openOn(7);
    QVERIFY(editor->isWindow());
    QCOMPARE(editor->parentWidget(), board.get());
    QCOMPARE(editor->windowModality(), Qt::WindowModal);
    QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(editor->isVisible());
    QCOMPARE(QApplication::activeWindow(), editor.data());
    // The editor works on the board's own database rather than a separate one.
    QCOMPARE(editor->database(), board->database());
    QCOMPARE(shownFields(*editor), fieldsOf(7));
    // Both walk buttons start enabled, even on the first or last filled button, until a walk
    // actually runs off an end.
    QVERIFY(editor->btnPrev->isEnabled() && editor->btnNext->isEnabled());
    QVERIFY(editor->btnSave->isEnabled());
    QCOMPARE(editor->lblMsg->text(), QString());
  }

  void walksOverTheFilledButtons() {
    writeCategoryOne();
    startBoard();
    openOn(7);
    // A message already on the line must survive the walk; moving between buttons does not clear
    // or replace it.
    editor->lblMsg->setText("旧消息");
    // Starting at 7: next reaches 12; next again finds nothing further, so 12 stays; previous
    // gives 7, then 3, then 3 again. Button 9, which belongs to category 2, is never shown.
    const std::vector<std::pair<QPushButton*, int>> steps = {{editor->btnNext, 12},
                                                             {editor->btnNext, 12},
                                                             {editor->btnPrev, 7},
                                                             {editor->btnPrev, 3},
                                                             {editor->btnPrev, 3}};
    for (std::size_t step = 0; step < steps.size(); ++step) {
      steps[step].first->click();
      const QString where = QString("step %1").arg(step + 1);
      QVERIFY2(shownFields(*editor) == fieldsOf(steps[step].second), qPrintable(where));
      // Running past the last or first filled button leaves the buttons enabled here. Only the
      // range ends 1 and 40 disable them, as the next case shows.
      QVERIFY2(editor->btnPrev->isEnabled() && editor->btnNext->isEnabled(), qPrintable(where));
      QCOMPARE(editor->lblMsg->text(), QString("旧消息"));
    }
  }

  void walkStopsAtTheEndsAndStartsAgain() {
    // Buttons 1, 39 and 40 sit at the ends of the numbers the walk accepts.
    world->writeLibrary({{"E1", categoryId(1), 1, "首", "first.mp3", "A"},
                         {"E39", categoryId(1), 39, "次末", "next-to-last.mp3", ""},
                         {"E40", categoryId(1), 40, "末", "last.mp3", "Num 4"}});
    startBoard();
    openOn(39);
    const QStringList forty = {"E40", "40", inSoundFolder("last.mp3"), "末", "Num 4"};
    const QStringList thirtyNine = {"E39", "39", inSoundFolder("next-to-last.mp3"), "次末", ""};
    const QStringList one = {"E1", "1", inSoundFolder("first.mp3"), "首", "A"};

    editor->btnNext->click();
    QCOMPARE(shownFields(*editor), forty);
    // Reaching 40 leaves next enabled; only a further click from 40 disables it, and previous
    // stays usable.
    QVERIFY(editor->btnNext->isEnabled());  // moving onto 40 does not disable it
    editor->btnNext->click();
    QCOMPARE(shownFields(*editor), forty);
    QVERIFY(!editor->btnNext->isEnabled());
    QVERIFY(editor->btnPrev->isEnabled());
    editor->btnPrev->click();
    QCOMPARE(shownFields(*editor), thirtyNine);
    QVERIFY(editor->btnNext->isEnabled() && editor->btnPrev->isEnabled());

    // From 39, previous skips the empty buttons 2 to 38 and lands on 1.
    editor->btnPrev->click();
    QCOMPARE(shownFields(*editor), one);
    QVERIFY(editor->btnPrev->isEnabled());
    editor->btnPrev->click();
    QCOMPARE(shownFields(*editor), one);
    QVERIFY(!editor->btnPrev->isEnabled());
    QVERIFY(editor->btnNext->isEnabled());
    // Next from 1 jumps over the empty numbers to 39 and enables previous again.
    editor->btnNext->click();
    QCOMPARE(shownFields(*editor), thirtyNine);
    QVERIFY(editor->btnNext->isEnabled() && editor->btnPrev->isEnabled());
  }

  void walkShowsAButtonFilledSinceTheLastLoad() {
    writeCategoryOne();
    startBoard();
    openOn(7);
    // What adding a sound leaves in the caches: no hotkey entry until the next load.
    dicButtonId()[9] = "N9";
    // Button 9 appears in the id, source and title caches only. The walk from 7 shows it before
    // 12, with an empty hotkey.
    dicMusicSrc()[9] = "new.mp3";
    dicTitle()[9] = "新的";
    editor->btnNext->click();
    QCOMPARE(shownFields(*editor), (QStringList{"N9", "9", inSoundFolder("new.mp3"), "新的", ""}));
    // Showing the button must not create a hotkey entry for it.
    QVERIFY(!dicHotkey().contains(9));
  }

  void walkNeedsAWholeButtonNumber_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("next");
    // When `shows` is 0, the typed number is refused: the fields keep button 7's values with the
    // typed text left in the number field, and both walk buttons stay disabled.
    QTest::addColumn<int>("shows");  // 0: nothing changes
    // A leading plus sign and leading zeros are accepted as 7, so next gives 12 and previous gives
    // 3.
    QTest::newRow("+7, next") << "+7" << true << 12;
    QTest::newRow("0007, previous") << "0007" << false << 3;
    QTest::newRow("leading space") << " 7" << true << 0;
    QTest::newRow("trailing space") << "7 " << false << 0;
    QTest::newRow("decimal point") << "7.0" << true << 0;
    QTest::newRow("letters after") << "7a" << true << 0;
    QTest::newRow("hexadecimal") << "0x7" << true << 0;
    QTest::newRow("empty") << "" << true << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "+-7" << true << 0;
    // Digits outside ASCII are refused even though they denote seven.
    QTest::newRow("Arabic-Indic seven") << QString(QChar(0x0667)) << true << 0;
    QTest::newRow("full-width seven") << "７" << false << 0;
    // Values beyond the 64-bit range are refused in both directions.
    QTest::newRow("beyond 64 bits, next") << "99999999999999999999" << true << 0;
    QTest::newRow("beyond 64 bits, previous") << "-99999999999999999999" << false << 0;
    // Numbers outside 1 to 40 are refused: 0 and -5 with next, 41 with previous.
    QTest::newRow("0, next") << "0" << true << 0;
    QTest::newRow("-5, next") << "-5" << true << 0;
    QTest::newRow("41, previous") << "41" << false << 0;
  }
  void walkNeedsAWholeButtonNumber() {
    QFETCH(QString, number);
    QFETCH(bool, next);
    QFETCH(int, shows);
    writeCategoryOne();
    startBoard();
    openOn(7);
    editor->tfButtonNo->setText(number);
    // Both buttons are disabled first, so a successful walk can be seen re-enabling them while a
    // refused number leaves them off.
    editor->btnPrev->setEnabled(false);
    editor->btnNext->setEnabled(false);
    if (next) {
      // The slots are called directly, with the button passed as the sender argument, so the
      // disabled buttons do not block the call.
      editor->btnNext_Clicked(editor->btnNext);
    } else {
      editor->btnPrev_Clicked(editor->btnPrev);
    }
    if (shows == 0) {
      QStringList unchanged = fieldsOf(7);
      // Index 1 is the number field, which keeps the typed text as is, for example " 7".
      unchanged[1] = number;
      QCOMPARE(shownFields(*editor), unchanged);
      QVERIFY(!editor->btnPrev->isEnabled() && !editor->btnNext->isEnabled());
    } else {
      QCOMPARE(shownFields(*editor), fieldsOf(shows));
      QVERIFY(editor->btnPrev->isEnabled() && editor->btnNext->isEnabled());
    }
  }

  void saveWritesTheRowAndTheBoardReloads_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("autoShowNext");
    QTest::addColumn<QString>("storedSrc");
    // When `thenShows` is 0, the fields are expected to stay as saved, even with moving on
    // switched on, when no later filled button exists.
    QTest::addColumn<int>("thenShows");  // 0: the fields stay as saved
    QTest::newRow("button 7, staying") << 7 << false << "seven.mp3" << 0;
    QTest::newRow("button 7, moving on") << 7 << true << "seven.mp3" << 12;
    // The marker stands for outsideTwelve, which is empty while this data function runs; the case
    // replaces it after writeCategoryOne.
    QTest::newRow("last filled button, moving on") << 12 << true << outsideTwelveMarker() << 0;
  }
  void saveWritesTheRowAndTheBoardReloads() {
    QFETCH(int, button);
    QFETCH(bool, autoShowNext);
    QFETCH(QString, storedSrc);
    QFETCH(int, thenShows);
    writeCategoryOne();
    startBoard();
    openOn(button);
    // The checkbox starts unchecked, so one click turns moving on on. autoShowNextIsRemembered
    // covers how this setting persists.
    if (autoShowNext) editor->chkAutoShowNext->click();
    QCOMPARE(editor->chkAutoShowNext->isChecked(), autoShowNext);
    // Changed behind the board's back: only a reload before moving on shows it.
    world->changeLibrary("UPDATE tb_Button SET Title = '新十二' WHERE ButtonId = 'K12'");
    editor->tfTitle->setText("铃声");
    editor->tfHotkey->setText("W");
    // Saved before saving, because for thenShows 0 the fields must still read exactly this
    // afterwards.
    const QStringList before = shownFields(*editor);
    const QString id = before[0];

    editor->btnSave->click();

    // Swaps the marker for the real path now that writeCategoryOne has set it.
    if (storedSrc == outsideTwelveMarker()) storedSrc = outsideTwelve;
    const StoredRow row = storedRow(id.toStdString());
    QVERIFY(row.found);
    QCOMPARE(row.classId, qs(categoryId(1)));
    QCOMPARE(row.buttonNo, QString::number(button));
    QCOMPARE(row.title, QString("铃声"));
    QCOMPARE(row.hotkey, QString("W"));
    // Sources in the sound folder are stored relative, as "seven.mp3"; button 12's outside path is
    // stored whole.
    QCOMPARE(row.musicSrc, storedSrc);
    // Only the edited row changes; K3 keeps its title.
    QCOMPARE(storedRow("K3").title, QString("三"));
    QCOMPARE(editor->lblMsg->text(), QString("修改成功：铃声"));
    QCOMPARE(boardTitle(button), QString("铃声"));
    // For buttons other than 12, board button 12 shows the title written behind the board's back,
    // which proves the save reloaded the board from the library. When 12 itself is saved, button 7
    // is checked instead.
    QCOMPARE(boardTitle(12 == button ? 7 : 12), QString(12 == button ? "七" : "新十二"));
    QCOMPARE(qs(dicTitle()[button]), QString("铃声"));
    QCOMPARE(qs(dicHotkey()[button]), QString("W"));
    // The caches keyed by button number hold the saved values too, with the source in the same
    // form as stored.
    QCOMPARE(qs(dicMusicSrc()[button]), storedSrc);
    if (thenShows == 0) {
      QCOMPARE(shownFields(*editor), before);
    } else {
      QCOMPARE(shownFields(*editor), (QStringList{"K12", "12", outsideTwelve, "新十二", ""}));
    }
    QVERIFY(editor->isVisible());  // the editor stays open
  }

  // The measured loudness is shown and the trim kept in the loudness table, apart from
  // the button's row; a trim left at 0 adds no table to the library.
  void loudnessIsShownAndTheTrimStored() {
    writeCategoryOne();
    startBoard();
    // prepare creates the loudness table, a value is recorded for seven.mp3, and the table is then
    // dropped, so the editor opens on a library with no loudness table at all.
    auto db = dbHelper().db();
    QVERIFY(LoudnessStore(db).prepare());
    QVERIFY(LoudnessStore(db).setLoudness("seven.mp3", soundPath() + "seven.mp3",
                                          Loudness{-20.5, -3.5}));
    QVERIFY(db->executeStatements("DROP TABLE tb_Loudness"));
    openOn(3);
    auto* trim = editor->findChild<QDoubleSpinBox*>("spinTrim");
    auto* loudness = editor->findChild<QLabel*>("lblLoudness");
    QVERIFY(trim && loudness);
    QCOMPARE(trim->value(), 0.0);
    // With no table, button 3 shows no measurement and a trim of 0.
    QCOMPARE(loudness->text(), QString("响度未测量"));
    editor->btnSave->click();
    QCOMPARE(editor->lblMsg->text(), QString("修改成功：三"));
    // Saving with a trim of 0 must not create the table.
    QVERIFY(!db->tableExists("tb_Loudness"));

    trim->setValue(-4.5);
    editor->btnSave->click();
    QCOMPARE(editor->lblMsg->text(), QString("修改成功：三"));
    // The trim is keyed by the relative source "three.mp3", not by the full path.
    QCOMPARE(LoudnessStore(db).trimForFile("three.mp3"), -4.5);
    // The table exists again after the trim save, so the measurement for seven.mp3 can now be
    // recorded for the walk to show.
    QVERIFY(LoudnessStore(db).setLoudness("seven.mp3", soundPath() + "seven.mp3",
                                          Loudness{-20.5, -3.5}));
    editor->btnNext->click();
    QCOMPARE(editor->tfButtonNo->text(), QString("7"));
    // The trim is per file: button 7 shows 0, and walking back to 3 shows -4.5 again.
    QCOMPARE(trim->value(), 0.0);
    // The label shows loudness and peak values with one decimal each, from the stored -20.5 and
    // -3.5.
    QCOMPARE(loudness->text(), QString("响度 -20.5 LUFS，峰值 -3.5 dBTP"));
    editor->btnPrev->click();
    QCOMPARE(trim->value(), -4.5);
    QCOMPARE(storedRow("K3").title, QString("三"));  // the row itself is as it was
    // None of these steps writes a log line, including reads while the table is missing.
    QVERIFY(logged.empty());
  }

  void chosenFileIsShownAndStored_data() {
    // "~/" stands for the scratch folder, "@/" for the sound folder (neither exists
    // yet when the rows are made); "=" for the chosen path itself.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stored");
    // The sound folder path is only known inside the case, so rows carry "@/" and the case
    // substitutes it.
    const QString sound = "@/";
    QTest::newRow("in the sound folder") << sound + "bell.mp3"
                                         << "bell"
                                         << "bell.mp3";
    // A file outside the sound folder is stored as its whole chosen path.
    QTest::newRow("outside it") << "~/elsewhere/far.mp3"
                                << "far"
                                << "=";
    // The expected title drops ".mp3" wherever it occurs, so "a.mp3.b.mp3" gives "a.b", while the
    // stored source keeps the full name.
    QTest::newRow("extension twice") << sound + "a.mp3.b.mp3"
                                     << "a.b"
                                     << "a.mp3.b.mp3";
    // An upper-case ".MP3" is also dropped from the title.
    QTest::newRow("upper-case extension") << sound + "Loud.MP3"
                                          << "Loud"
                                          << "Loud.MP3";
    // A file in a sub-folder of the sound folder is stored relative to that folder, sub-folder
    // included.
    QTest::newRow("in a sub-folder") << sound + "新/铃.mp3"
                                     << "铃"
                                     << "新/铃.mp3";
    QTest::newRow("quote in the name") << sound + "it's.mp3"
                                       << "it's"
                                       << "it's.mp3";
    // After substitution, the path contains the sound folder's path but does not start with it, so
    // it is stored whole rather than cut to a relative name.
    QTest::newRow("folder path inside a longer path") << "~/backup" + sound + "bell.mp3"
                                                      << "bell"
                                                      << "=";
  }
  void chosenFileIsShownAndStored() {
    QFETCH(QString, chosen);
    QFETCH(QString, title);
    QFETCH(QString, stored);
    writeCategoryOne();
    // "~/" is replaced first, then "@/". In the last row, this puts the scratch folder, then
    // "backup", then the sound folder path in front of bell.mp3.
    chosen.replace("~/", world->scratch.path() + "/").replace("@/", qs(soundPath()));
    if (stored == "=") stored = chosen;
    // Creates the parent folder, which the sub-folder and outside rows need.
    QVERIFY(QDir().mkpath(QFileInfo(chosen).absolutePath()));
    // A real audio file is copied in, because the editor refuses chosen files that do not play.
    QVERIFY(QFile::copy(CUEBOARD_AUDIO_FIXTURE_DIR "/sine440-short.mp3", chosen));
    startBoard();
    openOn(7);
    choose(chosen);
    // Choosing fills the source field with the chosen path and derives the title from the file
    // name; the hotkey keeps "Q".
    QCOMPARE(shownFields(*editor), (QStringList{"K7", "7", chosen, title, "Q"}));
    // The library changes only on save, not on choosing.
    QCOMPARE(storedRow("K7").musicSrc, QString("seven.mp3"));  // nothing stored yet
    editor->btnSave->click();
    const StoredRow row = storedRow("K7");
    QCOMPARE(row.musicSrc, stored);
    QCOMPARE(row.title, title);
    QCOMPARE(boardTitle(7), title);
  }

  void cancelledFileChoiceChangesNothing_data() {
    QTest::addColumn<int>("response");
    QTest::newRow("cancel") << int(OpenPanel::ModalResponseCancel);
    // Any answer other than OK is expected to be treated like cancel.
    QTest::newRow("any other answer") << 2;
  }
  void cancelledFileChoiceChangesNothing() {
    QFETCH(int, response);
    writeCategoryOne();
    startBoard();
    openOn(7);
    editor->tfTitle->setText("正在改");
    choose(inSoundFolder("bell.mp3"), response);
    // The title typed before choosing is kept, and the source still shows the old file.
    QCOMPARE(shownFields(*editor),
             (QStringList{"K7", "7", inSoundFolder("seven.mp3"), "正在改", "Q"}));
    QCOMPARE(storedRow("K7").musicSrc, QString("seven.mp3"));
  }

  // A file that does not play is not taken: the fields keep what they hold and the
  // message line names the file and the reason.
  void chosenFileThatIsNoSoundIsRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // An empty file and a file that is not audio each give their own reason.
    QTest::newRow("empty") << "empty.mp3" << QByteArray() << "文件是空的";
    QTest::newRow("text") << "notes.mp3" << QByteArray("not a sound\n") << "不是可以播放的音效文件";
  }
  void chosenFileThatIsNoSoundIsRefused() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    writeCategoryOne();
    const QString chosen = world->path(name);
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    startBoard();
    openOn(7);
    choose(chosen);
    QCOMPARE(shownFields(*editor), fieldsOf(7));
    // Checked as a prefix only, because the message can go on with more detail after the reason,
    // as the long-message case shows.
    QVERIFY2(editor->lblMsg->text().startsWith("无法添加 " + name + "：" + reason),
             qPrintable(editor->lblMsg->text()));
    // Saving after a refused choice still stores the old source.
    editor->btnSave->click();
    QCOMPARE(storedRow("K7").musicSrc, QString("seven.mp3"));
  }

  // A message longer than its line ends in "…" within the line instead of running off
  // the window's edge, and the tooltip holds the whole of it; as the window widens the
  // line shows more, until the message is whole.
  void longMessageIsCutToTheLineAndWholeInItsTooltip() {
    writeCategoryOne();
    const QString chosen = world->path("notes.txt");
    QFile file(chosen);
    // A file with text content gives the refusal with extra detail, making the message wider than
    // the line.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a sound\n") > 0);
    file.close();
    startBoard();
    openOn(7);
    choose(chosen);
    MessageLabel* line = editor->lblMsg;
    // text() holds the whole message; displayedText() holds what is drawn.
    const QString message = line->text();  // the whole message, for whoever reads it
    QVERIFY2(message.startsWith("无法添加 notes.txt：不是可以播放的音效文件（"),
             qPrintable(message));
    const QFontMetrics metrics = line->fontMetrics();
    const int whole = metrics.horizontalAdvance(message);
    const int room = line->contentsRect().width();
    // Confirms the message really overflows the line, otherwise the cut could not be observed.
    QVERIFY2(whole > room, qPrintable(QString("%1 fits in %2").arg(whole).arg(room)));
    QCOMPARE(editor->width(), 560);  // the message did not widen the dialog

    const QString shown = line->displayedText();
    QVERIFY2(shown.endsWith("…"), qPrintable(shown));
    // The drawn text is a non-empty prefix of the message followed by "…".
    QVERIFY2(shown.size() > 1 && message.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(metrics.horizontalAdvance(shown) <= room);
    QVERIFY(drawsAs(line, shown));
    // The tooltip holds the whole message, not the cut one.
    QCOMPARE(toolTipShownBy(line), message);

    // Widening by 60 pixels happens through layout, so the line's new width is waited for.
    editor->resize(editor->width() + 60, editor->height());
    QTRY_VERIFY(line->contentsRect().width() > room);
    const QString wider = line->displayedText();
    // A wider line shows a longer prefix, still ending in "…".
    QVERIFY2(wider.size() > shown.size() && message.startsWith(wider.chopped(1)),
             qPrintable(wider));
    QVERIFY(metrics.horizontalAdvance(wider) <= line->contentsRect().width());
    QVERIFY(drawsAs(line, wider));

    // Widens by exactly the shortfall. For example, with whole at 700 and the line at 640, the
    // dialog grows by 60, so the full message fits.
    editor->resize(editor->width() + whole - line->contentsRect().width(), editor->height());
    QTRY_COMPARE(line->displayedText(), message);
    QVERIFY(drawsAs(line, message));

    // Narrowed again, it is cut again.
    editor->resize(560, editor->height());
    // Going back to 560 gives the same cut as at first.
    QTRY_COMPARE(line->displayedText(), shown);
    QVERIFY(drawsAs(line, shown));
  }

  // A message that fits is drawn whole, and the tooltip says it too.
  void shortMessageShowsWhole() {
    writeCategoryOne();
    startBoard();
    openOn(7);
    // Saving unchanged fields still reports success, naming the title.
    editor->btnSave->click();
    MessageLabel* line = editor->lblMsg;
    QCOMPARE(line->text(), QString("修改成功：七"));
    QCOMPARE(line->displayedText(), QString("修改成功：七"));
    // A message that fits is drawn exactly as a plain label would draw it, with no "…".
    QVERIFY(drawsAs(line, "修改成功：七"));
    QCOMPARE(toolTipShownBy(line), QString("修改成功：七"));
  }

  // A key another button of the category has is saved only when the host says so.
  void hotkeyOfAnotherButtonAsksFirst_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");  // "" for none asked
    QTest::addColumn<QString>("stored");
    // Button 12 taking "A", the key of K3 in the same category, asks once and names that button's
    // title in the question.
    QTest::newRow("taken, yes") << 12 << "A" << true << "热键 A 已被“三”使用，仍然保存？"
                                << "A";
    QTest::newRow("taken, no") << 12 << "A" << false << "热键 A 已被“三”使用，仍然保存？"
                               << "";
    // Keeping a button's own key, a key used only in category 2, or no key at all asks nothing.
    QTest::newRow("its own key") << 7 << "Q" << false << ""
                                 << "Q";
    QTest::newRow("another category's key") << 12 << "B" << false << ""
                                            << "B";
    QTest::newRow("no key") << 3 << "" << false << ""
                            << "";
  }
  void hotkeyOfAnotherButtonAsksFirst() {
    QFETCH(int, button);
    QFETCH(QString, hotkey);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, stored);
    writeCategoryOne();
    // Gives the category 2 button the key "B", for the another-category row.
    world->changeLibrary("update tb_Button set Hotkey = 'B' where ButtonId = 'C9'");
    std::vector<std::string> asked;
    Alert::setResponderForTesting([&](const Alert& alert) {
      asked.push_back(alert.informativeText());
      // FirstButtonReturn counts as yes; SecondButtonReturn declines the save.
      return yes ? Alert::FirstButtonReturn : Alert::SecondButtonReturn;
    });
    startBoard();
    openOn(button);
    const std::string id = "K" + std::to_string(button);
    const QString before = storedRow(id).hotkey;
    editor->tfHotkey->setText(hotkey);
    editor->btnSave->click();
    Alert::setResponderForTesting(nullptr);
    // At most one question is asked per save, and its informative text must match the row's
    // expectation.
    QCOMPARE(asked, question.isEmpty() ? std::vector<std::string>()
                                       : std::vector<std::string>{question.toStdString()});
    // A declined save leaves the stored key unchanged and the dialog open. Every other row stores
    // the typed key, "" included.
    if (!question.isEmpty() && !yes) {
      QCOMPARE(storedRow(id).hotkey, before);  // nothing stored
      QVERIFY(editor->isVisible());
    } else {
      QCOMPARE(storedRow(id).hotkey, stored);
    }
  }

  void valuesWithQuotesAreStoredAsTyped() {
    writeCategoryOne();
    startBoard();
    openOn(7);
    // A title containing quotes and SQL text must be stored exactly as typed.
    const QString title = "it's'; drop table tb_Button; --";
    editor->tfTitle->setText(title);
    editor->tfHotkey->setText("'");
    // The source is typed directly into its field instead of being chosen; it is still stored
    // relative to the sound folder, as "a'b.mp3".
    editor->tfMusicSrc->setText(inSoundFolder("a'b.mp3"));
    editor->btnSave->click();
    const StoredRow row = storedRow("K7");
    QCOMPARE(row.title, title);
    QCOMPARE(row.hotkey, QString("'"));
    QCOMPARE(row.musicSrc, QString("a'b.mp3"));
    // K3 is still readable, which shows the table and the other rows are intact.
    QVERIFY(storedRow("K3").found);  // the table is still there, and so is every row
    QCOMPARE(boardTitle(7), title);
    QCOMPARE(boardTitle(3), QString("三"));
    QCOMPARE(editor->lblMsg->text(), "修改成功：" + title);
  }

  void updateStatementText_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("sql");
    // The expected text is compared exactly, odd spacing included. The id is lower-cased to match
    // Lower(ButtonId), so "AB12-cd" becomes 'ab12-cd'.
    QTest::newRow("plain") << "铃声"
                           << "Num 5"
                           << "bell.mp3"
                           << "AB12-cd"
                           << " update tb_Button set  Title    ='铃声', Hotkey   ='Num 5', "
                              "MusicSrc ='bell.mp3' where Lower(ButtonId) ='ab12-cd'";
    QTest::newRow("empty values") << ""
                                  << ""
                                  << ""
                                  << ""
                                  << " update tb_Button set  Title    ='', Hotkey   ='', "
                                     "MusicSrc ='' where Lower(ButtonId) =''";
    // Each single quote in a value or in the id is doubled, so "'" becomes four quotes inside the
    // literal.
    QTest::newRow("quotes doubled") << "it's"
                                    << "'"
                                    << "/x/'.mp3"
                                    << "O'K"
                                    << " update tb_Button set  Title    ='it''s', Hotkey   ='''', "
                                       "MusicSrc ='/x/''.mp3' where Lower(ButtonId) ='o''k'";
    // Lower() in SQLite folds ASCII only; so does the id here.
    QTest::newRow("non-ASCII id") << "t"
                                  << ""
                                  << "s"
                                  << "ÄB"
                                  << " update tb_Button set  Title    ='t', Hotkey   ='', "
                                     "MusicSrc ='s' where Lower(ButtonId) ='Äb'";
  }
  void updateStatementText() {
    QFETCH(QString, title);
    QFETCH(QString, hotkey);
    QFETCH(QString, src);
    QFETCH(QString, id);
    QFETCH(QString, sql);
    // The statement builder is static, so this case needs no board, editor or library.
    QCOMPARE(qs(EditMusicViewController::updateButtonSql(title.toStdString(), hotkey.toStdString(),
                                                         src.toStdString(), id.toStdString())),
             sql);
  }

  void idIsMatchedWithoutRegardToCase_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    // Stored and shown ids differ only in case; saving must still update the stored row.
    QTest::newRow("upper-case id, shown as stored") << "A1B2-C3"
                                                    << "A1B2-C3";
    QTest::newRow("lower-case id shown in upper case") << "a1b2-c3"
                                                       << "A1B2-C3";
    QTest::newRow("upper-case id shown in lower case") << "A1B2-C3"
                                                       << "a1b2-c3";
  }
  void idIsMatchedWithoutRegardToCase() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    // The library holds this spelling as the id of button 7.
    writeCategoryOne(stored.toStdString());
    startBoard();
    openOn(7);
    // The id label is overwritten with the other-case spelling just before saving, so the save
    // matches the row through Lower().
    editor->lblButtonId->setText(shown);
    editor->tfTitle->setText("新标题");
    editor->btnSave->click();
    // The row is read back under its stored spelling, and K3 must stay untouched.
    QCOMPARE(storedRow(stored.toStdString()).title, QString("新标题"));
    QCOMPARE(storedRow("K3").title, QString("三"));
    QCOMPARE(boardTitle(7), QString("新标题"));
  }

  void closingWithoutSavingChangesNothing() {
    writeCategoryOne();
    startBoard();
    openOn(7);
    editor->tfTitle->setText("改了");
    editor->tfHotkey->setText("Z");
    choose(inSoundFolder("bell.mp3"));
    // The close button closes the dialog; WA_DeleteOnClose then deletes it, nulling the QPointer.
    editor->findChild<QPushButton*>("btnClose")->click();
    QTRY_VERIFY(editor.isNull());
    const StoredRow row = storedRow("K7");
    QCOMPARE(row.title, QString("七"));
    QCOMPARE(row.hotkey, QString("Q"));
    QCOMPARE(row.musicSrc, QString("seven.mp3"));
    QCOMPARE(boardTitle(7), QString("七"));
    // The caches keep the old values, just as the library and the board do.
    QCOMPARE(qs(dicTitle()[7]), QString("七"));
    QCOMPARE(qs(dicMusicSrc()[7]), QString("seven.mp3"));
  }

  void autoShowNextIsRemembered() {
    writeCategoryOne();
    startBoard();
    auto& defaults = UserDefaults::standardUserDefaults();
    openOn(7);
    QVERIFY(!editor->chkAutoShowNext->isChecked());  // as laid out
    // The setting is absent until the box is first clicked.
    QVERIFY(!defaults.objectForKey("autoShowNext"));
    editor->chkAutoShowNext->click();
    // Checking the box writes 1 at once, before any save or close.
    QCOMPARE(defaults.integerForKey("autoShowNext"), 1L);
    editor->close();
    QTRY_VERIFY(editor.isNull());

    openOn(3);
    // A new editor reads the stored setting, not the layout default.
    QVERIFY(editor->chkAutoShowNext->isChecked());
    delete editor.data();

    // After a restart.
    board.reset();
    // Together with the board reset, this reloads the defaults from storage and empties the
    // caches, so the case can check what survives a restart.
    UserDefaults::resetStandardUserDefaultsForTesting();
    resetCachesForTesting();
    startBoard();
    openOn(7);
    QVERIFY(editor->chkAutoShowNext->isChecked());
    editor->chkAutoShowNext->click();
    // Unchecking stores 0 rather than removing the key, as the next line checks.
    QCOMPARE(defaults.integerForKey("autoShowNext"), 0L);
    QVERIFY(defaults.objectForKey("autoShowNext"));
    delete editor.data();
    openOn(7);
    // A new editor again follows the stored 0.
    QVERIFY(!editor->chkAutoShowNext->isChecked());
  }

  void failedSaveSaysSoAndTheBoardShowsWhatIsStored_data() {
    QTest::addColumn<QString>("fault");
    // `table` names the table to read the row from afterwards; it is tb_Old once the table has
    // been renamed.
    QTest::addColumn<QString>("table");          // where the row is afterwards
    QTest::addColumn<QString>("boardTitleOf7");  // what the reload shows
    // A read-only library file makes the update fail.
    QTest::newRow("library file read-only") << "read-only"
                                            << "tb_Button"
                                            << "七";
    // A trigger aborts every update of tb_Button.
    QTest::newRow("update refused") << "refused"
                                    << "tb_Button"
                                    << "七";
    // The row and the trim are saved together: a trim refused takes the row back.
    QTest::newRow("trim refused") << "trim"
                                  << "tb_Button"
                                  << "七";
    // The reload fails too, and a failed load leaves every title empty.
    QTest::newRow("table renamed") << "renamed"
                                   << "tb_Old"
                                   << "";
  }
  void failedSaveSaysSoAndTheBoardShowsWhatIsStored() {
    QFETCH(QString, fault);
    QFETCH(QString, table);
    QFETCH(QString, boardTitleOf7);
    writeCategoryOne();
    const QString library = qs(documentPath() + "/data.sqlite");
    if (fault == "read-only") {
      // Leaves the file readable but not writable for the owner.
      QVERIFY(QFile::setPermissions(library, QFile::ReadOwner | QFile::ReadGroup));
      // A user with write access despite the permissions, such as root, would make this row pass
      // for the wrong reason, so it is skipped.
      if (::access(library.toLocal8Bit().constData(), W_OK) == 0) {
        QSKIP("file permissions do not bind this user (root)");
      }
    }
    startBoard();
    openOn(7);
    // The faults are set up after the board has loaded, so the board starts from a good library.
    if (fault == "refused") {
      world->changeLibrary(
          "CREATE TRIGGER refuse BEFORE UPDATE ON tb_Button BEGIN SELECT RAISE(ABORT, 'no'); END");
    } else if (fault == "renamed") {
      // Renaming after the load makes both the update and the following reload fail.
      world->changeLibrary("ALTER TABLE tb_Button RENAME TO tb_Old");
    } else if (fault == "trim") {
      // The table must exist for the trigger to be created on it. The trim of -3 makes the save
      // insert into tb_Loudness, which the trigger aborts.
      QVERIFY(LoudnessStore(dbHelper().db()).prepare());
      world->changeLibrary(
          "CREATE TRIGGER refuseTrim BEFORE INSERT ON tb_Loudness BEGIN SELECT RAISE(ABORT, 'no'); "
          "END");
      editor->findChild<QDoubleSpinBox*>("spinTrim")->setValue(-3);
    }
    editor->tfTitle->setText("不会保存");
    editor->btnSave->click();

    // The failure message names the title that was not saved.
    QCOMPARE(editor->lblMsg->text(), QString("修改失败：不会保存"));
    const StoredRow row = storedRow("K7", table.toStdString());
    QVERIFY(row.found);
    // Even in the trim row, the button's title is unchanged, because the row and the trim succeed
    // or fail together.
    QCOMPARE(row.title, QString("七"));
    QCOMPARE(boardTitle(7), boardTitleOf7);
    QCOMPARE(editor->tfTitle->text(), QString("不会保存"));  // the edit is still there to retry
    // Every failure writes at least one log line.
    QVERIFY(!logged.empty());
  }

 private:
  // Stands for outsideTwelve in data rows; it is not a real path and is replaced in the case body.
  static QString outsideTwelveMarker() { return "<outside>"; }
};

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot of the class.
QTEST_MAIN(EditMusicViewControllerTest)
#include "EditMusicViewControllerTest.moc"
