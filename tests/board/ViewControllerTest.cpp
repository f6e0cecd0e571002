// The board's start-up, category loading, hotkey labels, category bar and links.

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>
#include <memory>

#include "BoardFixture.h"
#include "board/ViewController.h"
#include "board/commands/ContextMenus.h"
#include "platform/NotificationCenter.h"

namespace {

// Sound button n is found by tag 100 + n, so button 7 is tag 107 and button 40 is tag 140; the
// lookup is also typed, so a label with the same tag would not match.
QPushButton* soundButton(const ViewController& board, int n) {
  return board.viewWithTag<QPushButton>(100 + n);
}
// Hotkey label n is found by tag 200 + n, for example label 40 is tag 240, which keeps the labels
// clear of the sound buttons' 101 to 140.
QLabel* hotkeyLabel(const ViewController& board, int n) {
  return board.viewWithTag<QLabel>(200 + n);
}
// Category buttons are looked up by their own number as the tag, 1 to 5 in these tests, below both
// the sound-button and label ranges.
QPushButton* categoryButton(const ViewController& board, int k) {
  return board.viewWithTag<QPushButton>(k);
}
QRadioButton* radio(const ViewController& board, int tag) {
  // Tag 0 is the no-hotkeys radio; the others are 1 and 2.
  return board.viewWithTag<QRadioButton>(tag);
}
// The tests recognise the selected category by its title colour: red for the current one and black
// for the others.
QColor titleColor(const QPushButton* button) {
  return button->palette().color(QPalette::ButtonText);
}

// Captures what the board hands to the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Registering this object for the three schemes sends every QDesktopServices::openUrl call for
  // them to the slot named "open" instead of to the desktop. The slot is named as text, so
  // renaming it or changing its argument breaks the routing silently.
  UrlCatcher() {
    for (const char* scheme : {"https", "http", "file"})
      QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // The handlers are removed again so that a later test does not deliver URLs to a destroyed
  // object.
  ~UrlCatcher() override {
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Keeps URLs in arrival order; the tests compare the whole list, so opening a page twice, or
  // opening an extra one, fails them.
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

// Each test slot gets a fresh BoardFixture from init() and drops it in cleanup(), so settings,
// library and caches do not carry over between slots.
class ViewControllerTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls initMain before it creates the application object, so the offscreen devices
  // are chosen before any widget exists.
  static void initMain() { useOffscreenTestDevices(); }

 private:
  std::unique_ptr<BoardFixture> world;

  // Rows give button id, category id, button number, title, sound file and hotkey. Category 1 has
  // buttons 3 and 7, category 2 has button 1, and category 3 has button 5. The hotkey column
  // covers a real key, a NULL and an empty string.
  std::vector<LibraryRow> sampleRows() {
    return {
        {"B3", categoryId(1), 3, "掌声", "applause.mp3", "Q"},
        {"B7", categoryId(1), 7, "笑声", "laugh.mp3", std::nullopt},
        {"C1", categoryId(2), 1, "鼓点", "drum.mp3", "W"},
        {"E5", categoryId(3), 5, "转场", "whoosh.mp3", ""},
    };
  }

 private slots:
  void init() { world = std::make_unique<BoardFixture>(); }
  void cleanup() { world.reset(); }

  // With an empty library and no stored settings, the board starts at volume 85 on category 1,
  // with the no-hotkeys radio checked, loop off, all 40 buttons and labels empty (labels grey),
  // and Stop disabled.
  void firstStartShowsDefaults() {
    world->writeLibrary({});
    ViewController board;

    QCOMPARE(board.currentVolume(), 85.0f);
    QCOMPARE(board.sliderVolumeValue(), 85.0f);
    QCOMPARE(board.findChild<QLabel*>("tfVolume")->text(), QString("音量：85"));
    QCOMPARE(board.currentClassId(), std::string("00000000-0000-0000-0000-000000000001"));
    QCOMPARE(titleColor(categoryButton(board, 1)), QColor(Qt::red));
    for (int k = 2; k <= 5; ++k) QCOMPARE(titleColor(categoryButton(board, k)), QColor(Qt::black));
    QVERIFY(radio(board, 0)->isChecked());
    QVERIFY(!radio(board, 1)->isChecked());
    QVERIFY(!radio(board, 2)->isChecked());
    QVERIFY(!board.findChild<QCheckBox*>("chkLoop")->isChecked());  // as laid out
    for (int n = 1; n <= 40; ++n) {
      QCOMPARE(hotkeyLabel(board, n)->text(), QString());
      QCOMPARE(hotkeyLabel(board, n)->palette().color(QPalette::WindowText), QColor(Qt::gray));
      QCOMPARE(soundButton(board, n)->text(), QString());
    }
    QVERIFY(!board.findChild<QPushButton*>("btnStop")->isEnabled());
  }

  // Stored volume 0 is shown as 85, and 33.9 is truncated to 33, not rounded. The unknown hotkey
  // mode 7 falls back to radio 0. An invalid QVariant for loop means the key is never written,
  // which reads as off.
  void storedSettingsComeBack_data() {
    QTest::addColumn<QVariant>("storedVolume");
    QTest::addColumn<QString>("volumeText");
    QTest::addColumn<int>("hotkeyTag");
    QTest::addColumn<int>("checkedRadio");
    QTest::addColumn<QVariant>("storedLoop");
    QTest::addColumn<bool>("loopOn");
    QTest::newRow("volume 40, built-in, loop on")
        << QVariant(40) << "音量：40" << 1 << 1 << QVariant(1) << true;
    QTest::newRow("volume 0 means 85")
        << QVariant(0) << "音量：85" << 2 << 2 << QVariant(0) << false;
    QTest::newRow("fractional volume truncated")
        << QVariant(33.9) << "音量：33" << 0 << 0 << QVariant() << false;
    QTest::newRow("unknown hotkey mode")
        << QVariant(100) << "音量：100" << 7 << 0 << QVariant(1) << true;
  }
  void storedSettingsComeBack() {
    QFETCH(QVariant, storedVolume);
    QFETCH(QString, volumeText);
    QFETCH(int, hotkeyTag);
    QFETCH(int, checkedRadio);
    QFETCH(QVariant, storedLoop);
    QFETCH(bool, loopOn);
    world->writeLibrary({});
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setObjectForKey(storedVolume, "volume");
    defaults.setIntegerForKey(hotkeyTag, "hotkeyTag");
    // The loop setting is left unset in the row that supplies no value, so that row tests the
    // missing-key case rather than a stored false.
    if (storedLoop.isValid()) defaults.setObjectForKey(storedLoop, "loop");
    // A fresh read of the settings file, as at the next start.
    UserDefaults::resetStandardUserDefaultsForTesting();

    ViewController board;
    QCOMPARE(board.findChild<QLabel*>("tfVolume")->text(), volumeText);
    // The slider value is taken from the label text: mid(3) drops the three-character prefix
    // "音量：", so "音量：40" gives 40 and the slider must read 40.0f.
    QCOMPARE(board.sliderVolumeValue(), float(volumeText.mid(3).toInt()));
    // Exactly one radio may be checked: the one whose tag equals checkedRadio.
    for (int tag = 0; tag <= 2; ++tag)
      QCOMPARE(radio(board, tag)->isChecked(), tag == checkedRadio);
    QCOMPARE(board.findChild<QCheckBox*>("chkLoop")->isChecked(), loopOn);
  }

  // Only category 1's rows, B3 and B7, are loaded at start. The four global maps are keyed by
  // button number, and B7's NULL hotkey appears as an empty string in dicHotkey.
  void categoryWithTwoRowsFillsTwoButtons() {
    world->writeLibrary(sampleRows());
    ViewController board;
    for (int n = 1; n <= 40; ++n) {
      const QString expected = n == 3 ? "掌声" : n == 7 ? "笑声" : "";
      QCOMPARE(soundButton(board, n)->text(), expected);
    }
    QCOMPARE(dicButtonId(), (ButtonTextMap{{3, "B3"}, {7, "B7"}}));
    QCOMPARE(dicTitle(), (ButtonTextMap{{3, "掌声"}, {7, "笑声"}}));
    QCOMPARE(dicMusicSrc(), (ButtonTextMap{{3, "applause.mp3"}, {7, "laugh.mp3"}}));
    QCOMPARE(dicHotkey(), (ButtonTextMap{{3, "Q"}, {7, ""}}));
    QVERIFY(board.database()->isOpen());
  }

  // Two rows target button 4, and the one written later (NEW) replaces OLD in both the button and
  // the map. The row for button 41 lies outside the 1 to 40 grid and leaves no map entry.
  void laterRowOnTheSameButtonWins() {
    world->writeLibrary({{"OLD", categoryId(1), 4, "旧", "old.mp3", "A"},
                         {"NEW", categoryId(1), 4, "新", "new.mp3", "B"},
                         {"OFF", categoryId(1), 41, "网格外", "off.mp3", "C"}});
    ViewController board;
    QCOMPARE(soundButton(board, 4)->text(), QString("新"));
    QCOMPARE(dicButtonId(), (ButtonTextMap{{4, "NEW"}}));
  }

  // Built-in mode (tag 1) labels by position: button 1 is A, 26 is Z, 27 is "0" and 40 is "Num 4".
  // Custom mode (tag 2) shows the row's stored key, which is empty for a NULL or a missing row.
  // Mode 0 shows nothing.
  void hotkeyLabels_data() {
    QTest::addColumn<int>("hotkeyTag");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("label");
    QTest::newRow("built-in A") << 1 << 1 << "A";
    QTest::newRow("built-in 0") << 1 << 27 << "0";
    QTest::newRow("built-in Num 4") << 1 << 40 << "Num 4";
    QTest::newRow("built-in Z") << 1 << 26 << "Z";
    QTest::newRow("custom stored key") << 2 << 3 << "Q";
    QTest::newRow("custom NULL key") << 2 << 7 << "";
    QTest::newRow("custom no row") << 2 << 1 << "";
    QTest::newRow("none") << 0 << 3 << "";
  }
  void hotkeyLabels() {
    QFETCH(int, hotkeyTag);
    QFETCH(int, button);
    QFETCH(QString, label);
    world->writeLibrary(sampleRows());
    // The mode is set before the board is built, because it is read while the board starts.
    UserDefaults::standardUserDefaults().setIntegerForKey(hotkeyTag, "hotkeyTag");
    ViewController board;
    QCOMPARE(hotkeyLabel(board, button)->text(), label);
  }

  // In custom mode, switching to category 3 shows E5 on button 5 and empties button 3 and its
  // label. The choice is written to "curClassId" and is picked up by a board started later.
  void categorySwitchIsStoredAndRestored() {
    world->writeLibrary(sampleRows());
    UserDefaults::standardUserDefaults().setIntegerForKey(2, "hotkeyTag");
    {
      ViewController board;
      categoryButton(board, 3)->click();
      QCOMPARE(board.currentClassId(), categoryId(3));
      QCOMPARE(titleColor(categoryButton(board, 3)), QColor(Qt::red));
      for (int k : {1, 2, 4, 5}) QCOMPARE(titleColor(categoryButton(board, k)), QColor(Qt::black));
      QCOMPARE(soundButton(board, 5)->text(), QString("转场"));
      QCOMPARE(soundButton(board, 3)->text(), QString());
      QCOMPARE(hotkeyLabel(board, 3)->text(), QString());  // custom labels follow the category
      QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("curClassId"), categoryId(3));
    }
    UserDefaults::resetStandardUserDefaultsForTesting();
    // Clearing the cached settings and the button maps makes the second board rely only on what
    // was stored on disk.
    resetCachesForTesting();
    ViewController second;
    QCOMPARE(second.currentClassId(), categoryId(3));
    QCOMPARE(titleColor(categoryButton(second, 3)), QColor(Qt::red));
    QCOMPARE(titleColor(categoryButton(second, 1)), QColor(Qt::black));
    QCOMPARE(soundButton(second, 5)->text(), QString("转场"));
  }

  // The title is changed in the database after start-up, so only a fresh query can show "新掌声".
  // Clicking the category that is already current must therefore reload it, not skip the work.
  void clickOnCurrentCategoryReloadsIt() {
    world->writeLibrary(sampleRows());
    ViewController board;
    world->changeLibrary("UPDATE tb_Button SET Title = '新掌声' WHERE ButtonId = 'B3'");
    categoryButton(board, 1)->click();
    QCOMPARE(soundButton(board, 3)->text(), QString("新掌声"));
    QCOMPARE(titleColor(categoryButton(board, 1)), QColor(Qt::red));
  }

  // Colours are updated by comparing button titles, so a button whose title equals the clicked one
  // is left as it was. Giving button 2 the title of button 4 shows this: clicking 4 leaves 2
  // black, and clicking 2 leaves 4 red.
  void sameTitledCategoryKeepsItsColour() {
    world->writeLibrary({});
    ViewController board;
    categoryButton(board, 2)->setText(categoryButton(board, 4)->text());
    categoryButton(board, 4)->click();
    QCOMPARE(titleColor(categoryButton(board, 4)), QColor(Qt::red));
    QCOMPARE(titleColor(categoryButton(board, 1)), QColor(Qt::black));
    // Button 2 shares the clicked title, so it is left as it was: black since start-up.
    QCOMPARE(titleColor(categoryButton(board, 2)), QColor(Qt::black));
    categoryButton(board, 2)->click();
    QCOMPARE(titleColor(categoryButton(board, 4)), QColor(Qt::red));  // same title: untouched
  }

  // The query is built by putting the id inside a single-quoted literal, and its spacing is
  // compared exactly.
  void categoryQueryIsExactText() {
    QCOMPARE(ViewController::categoryQuerySql(categoryId(1)),
             std::string(" select *   from  tb_Button  where classId ='"
                         "00000000-0000-0000-0000-000000000001'"));
  }

  void craftedCategoryIdRunsNothing_data() {
    QTest::addColumn<QString>("classId");
    QTest::newRow("widening condition") << "x' OR '1'='1";
    QTest::newRow("second statement") << "x'; DROP TABLE tb_Button; --";
    QTest::newRow("union") << "' UNION SELECT 'X','Y',1,'injected','z.mp3',NULL --";
  }
  // The crafted text is stored both as a row's ClassId and as the current category. The board must
  // show only that row, on button 2, and the table must be unchanged.
  void craftedCategoryIdRunsNothing() {
    QFETCH(QString, classId);
    auto rows = sampleRows();
    rows.push_back({"ODD", classId.toStdString(), 2, "怪", "odd.mp3", std::nullopt});
    world->writeLibrary(rows);
    UserDefaults::standardUserDefaults().setObjectForKey(classId, "curClassId");
    ViewController board;
    // Only the row whose ClassId is exactly the crafted text is shown.
    QCOMPARE(dicButtonId(), (ButtonTextMap{{2, "ODD"}}));
    QCOMPARE(soundButton(board, 1)->text(), QString());
    auto rs = board.database()->executeQueryWithArgumentsInArray(
        "SELECT count(*) AS n FROM tb_Button", {});
    QVERIFY(rs);
    QVERIFY(rs->next());
    // Five is the four sample rows plus ODD; a dropped table or added rows would change the count
    // or fail the query.
    QCOMPARE(rs->intForColumn("n"), 5);
    rs->close();
  }

  // A refresh reloads the category; only the custom mode shows the stored keys, and
  // even there a label without a row keeps what it showed.
  void refreshRewritesOnlyCustomLabelsOfRows_data() {
    QTest::addColumn<int>("hotkeyTag");
    QTest::addColumn<QString>("label3");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("built-in") << 1 << "C";
    QTest::newRow("custom") << 2 << "Num 2";
  }
  // Button 3's label in each mode: none shows "", built-in shows the positional "C", and only
  // custom shows the new "Num 2". The title is updated in every mode.
  void refreshRewritesOnlyCustomLabelsOfRows() {
    QFETCH(int, hotkeyTag);
    QFETCH(QString, label3);
    world->writeLibrary(sampleRows());
    UserDefaults::standardUserDefaults().setIntegerForKey(hotkeyTag, "hotkeyTag");
    ViewController board;
    // Label 10 has no row, so a refresh must leave its manual text alone.
    hotkeyLabel(board, 10)->setText("Z");  // a label without a row
    world->changeLibrary(
        "UPDATE tb_Button SET Hotkey = 'Num 2', Title = '大掌声' WHERE ButtonId = 'B3'");
    // The checks follow without any wait, so the reload has to finish inside this post.
    NotificationCenter::defaultCenter().postNotificationName("refreshBtnMusic");
    QCOMPARE(hotkeyLabel(board, 3)->text(), label3);
    QCOMPARE(soundButton(board, 3)->text(), QString("大掌声"));
    QCOMPARE(hotkeyLabel(board, 10)->text(), QString("Z"));
    // The hotkey cache is refreshed whatever the mode; only the labels depend on it.
    QCOMPARE(dicHotkey()[3], std::string("Num 2"));
  }

  // Once the table is dropped, loading fails: the buttons stay empty, the stale cache entry for
  // button 9 survives, and a category switch is still applied and stored.
  void unreadableLibraryKeepsCaches() {
    world->writeLibrary({});
    world->changeLibrary("DROP TABLE tb_Button");
    dicTitle()[9] = "上次的";
    ViewController board;
    for (int n = 1; n <= 40; ++n) QCOMPARE(soundButton(board, n)->text(), QString());
    QCOMPARE(dicTitle(), (ButtonTextMap{{9, "上次的"}}));
    categoryButton(board, 2)->click();  // the switch itself still happens
    QCOMPARE(board.currentClassId(), categoryId(2));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("curClassId"), categoryId(2));
  }

  // Each of the four link buttons must open exactly one URL, its own page.
  void webLinksOpenTheirOwnPages_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QUrl>("page");
    QTest::newRow("home") << "btnHome" << QUrl("https://cueboard.app/");
    QTest::newRow("support") << "btnSupport" << QUrl("https://cueboard.app/soundboard/");
    QTest::newRow("contact") << "btnContact" << QUrl("https://cueboard.app/contact/chat");
    QTest::newRow("bazaar") << "btnBazaar"
                            << QUrl("https://flathub.org/apps/app.cueboard.Cueboard");
  }
  void webLinksOpenTheirOwnPages() {
    QFETCH(QString, button);
    QFETCH(QUrl, page);
    world->writeLibrary({});
    // The catcher is created before the board so that its handlers are in place for the click.
    UrlCatcher catcher;
    ViewController board;
    board.findChild<QPushButton*>(button)->click();
    QCOMPARE(catcher.opened, QList<QUrl>{page});
  }

  void soundFolderLinkOpensTheSoundFolder() {
    world->writeLibrary({});
    UrlCatcher catcher;
    ViewController board;
    board.findChild<QPushButton*>("btnSoundPath")->click();
    // The folder is opened as a local-file URL built from soundPath(), and the path must end in
    // the sound folder with a trailing slash.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(soundPath()))});
    QVERIFY(catcher.opened[0].toLocalFile().endsWith("/cueboard/sound/"));
  }

  // "复制远程命令" names the button's own category and number, whichever menu it came
  // from and whether or not the button holds a sound.
  void copyRemoteCommandCopiesThatButtonsCommand_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("command");
    QTest::newRow("category 1, button 1") << 1 << 1 << "cueboard play 1 1";
    QTest::newRow("category 1, button 7") << 1 << 7 << "cueboard play 1 7";
    QTest::newRow("category 2, empty button 17") << 2 << 17 << "cueboard play 2 17";
    QTest::newRow("category 3, button 5") << 3 << 5 << "cueboard play 3 5";
    QTest::newRow("category 5, button 40") << 5 << 40 << "cueboard play 5 40";
  }
  void copyRemoteCommandCopiesThatButtonsCommand() {
    QFETCH(int, category);
    QFETCH(int, button);
    QFETCH(QString, command);
    world->writeLibrary(sampleRows());
    ViewController board;
    // The category is switched by number through the model, and the call must report success.
    QVERIFY(board.model().setCategory(category));
    // The clipboard is seeded with "before" so that the later check proves the action itself wrote
    // the text.
    QGuiApplication::clipboard()->setText("before");
    QAction* copy = nullptr;
    for (QAction* action : contextMenuOf(soundButton(board, button))->actions()) {
      if (action->text() == "复制远程命令") copy = action;
    }
    QVERIFY(copy);
    // The copy entry must also be the last item in the button's menu, after the library's items.
    QCOMPARE(copy, contextMenuOf(soundButton(board, button))->actions().last());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), command);
    // The action and remoteCommandFor must produce the same string.
    QCOMPARE(board.remoteCommandFor(button), command);
  }

  // A stored category id that matches no category leaves currentCategory at 0. The command then
  // drops the category part, so only the button number follows "play".
  void copyRemoteCommandWithoutAKnownCategoryLeavesItOut() {
    world->writeLibrary(sampleRows());
    UserDefaults::standardUserDefaults().setObjectForKey(QString("not-a-category"), "curClassId");
    ViewController board;
    QCOMPARE(board.model().currentCategory(), 0);
    QCOMPARE(board.remoteCommandFor(12), QString("cueboard play 12"));
  }

  // The program's own entries go after the library's in every category's menu, once,
  // whether the menu was built before the entry was added or is built afterwards.
  void addedCategoryMenuItemsComeLastAndCarryTheirCategory_data() {
    // Each row lists the category menus that are opened, and so built, before the entry is added;
    // 1 to 5 covers all of them.
    QTest::addColumn<QList<int>>("openedBefore");
    QTest::newRow("no menu opened yet") << QList<int>{};
    QTest::newRow("two menus opened before") << QList<int>{2, 5};
    QTest::newRow("every menu opened before") << QList<int>{1, 2, 3, 4, 5};
  }
  void addedCategoryMenuItemsComeLastAndCarryTheirCategory() {
    QFETCH(QList<int>, openedBefore);
    world->writeLibrary({});
    ViewController board;
    // The menu is opened through the button's context-menu signal. QTRY_VERIFY waits until it is
    // shown, and the menu is closed again before the next one.
    for (int k : openedBefore) {
      QPushButton* button = categoryButton(board, k);
      emit button->customContextMenuRequested(QPoint(2, 2));
      QMenu* menu = contextMenuOf(button);
      QVERIFY(menu);
      QTRY_VERIFY(menu->isVisible());
      menu->close();
    }
    QList<int> chosen;
    // The callback captures chosen by reference, which holds because the board and its menus are
    // destroyed before this test function returns.
    board.addClassMenuItem("远程控制…", [&chosen] { chosen << 1; });
    // Adding the entry builds no menu: each is built when first wanted.
    for (int k = 1; k <= 5; ++k) {
      // builtContextMenuOf only reports a menu that already exists, whereas contextMenuOf builds
      // one when asked; so only the menus opened above may exist at this point.
      QCOMPARE(builtContextMenuOf(categoryButton(board, k)) != nullptr, openedBefore.contains(k));
    }
    // In every category's menu, the added entry comes last, appears once, follows a separator, and
    // carries its category number in the "tag" property.
    for (int k = 1; k <= 5; ++k) {
      const QList<QAction*> items = contextMenuOf(categoryButton(board, k))->actions();
      QVERIFY(items.size() >= 2);
      QCOMPARE(items.last()->text(), QString("远程控制…"));
      QCOMPARE(std::count_if(items.begin(), items.end(),
                             [](QAction* item) { return item->text() == "远程控制…"; }),
               1);
      QVERIFY(items[items.size() - 2]->isSeparator());
      QCOMPARE(items.last()->property("tag").toInt(), k);
    }
    // Triggering category 3's entry must run the callback exactly once, leaving chosen as {1}.
    contextMenuOf(categoryButton(board, 3))->actions().last()->trigger();
    QCOMPARE(chosen, QList<int>{1});
  }
};

// QTEST_MAIN supplies main(), which calls initMain, creates the application and runs each private
// slot between init and cleanup. The moc include is needed because the Q_OBJECT classes are
// declared in this .cpp file.
QTEST_MAIN(ViewControllerTest)
#include "ViewControllerTest.moc"
