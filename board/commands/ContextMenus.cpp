/*
 * Builds each button's right-click menu only when it is first needed, and supplies the images
 * shown beside the items. attachContextMenu parents a ContextMenuRecipe to the button, stores a
 * pointer to it in a dynamic property, and connects the button's context-menu request to the
 * recipe's menu. That menu is built on first use and reused after that. contextMenuOf and
 * builtContextMenuOf find the recipe through the same property. Item images come from
 * standardImageNamed, which caches what lookUpStandardImage returns: either a theme icon with a Qt
 * style fallback, or a status light drawn here.
 */
#include "board/commands/ContextMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <functional>
#include <map>
#include <utility>

using namespace menu_titles;

namespace {
// Name of the dynamic property on a button that holds its recipe; attachContextMenu sets it and
// recipeOf reads it back.
constexpr const char* kMenuProperty = "cueboardContextMenu";

// A round status light, like the desktop's "available" and "partly available" dots.
QIcon statusLight(const QColor& color) {
  // The pixmap is filled transparent first because a new QPixmap's contents are undefined. The
  // circle spans 3.5 to 12.5, so it is centred on 8 of the 16 pixels.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The outline is the fill colour made darker by a factor of 1.4, which sets the dot apart from
  // any menu background.
  painter.setPen(color.darker(140));
  painter.setBrush(color);
  painter.drawEllipse(QRectF(3.5, 3.5, 9, 9));
  return QIcon(pixmap);
}

QIcon themed(const char* themeName, QStyle::StandardPixmap fallback) {
  // Uses the desktop theme's icon when the theme has one, and otherwise the standard icon of the
  // application's Qt style.
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}
}  // namespace

const MenuItems& classMenuItems() {
  // Function-local static, built once on first call and kept for the whole run, so the reference
  // that a recipe keeps until its menu is built stays valid.
  static const MenuItems items = {
      {1, {kAddMusicBatch, "NSTouchBarAddTemplate"}},
      {2, {kClearClassHotkeys, "NSTouchBarRemoveTemplate"}},
      {3, {kDeleteClassMusic, "NSTouchBarDeleteTemplate"}},
      {4, {kRestoreBackup, "NSTouchBarHistoryTemplate"}},
      {5, {kExportLibrary, "NSShareTemplate"}},
      {6, {kImportLibrary, "NSTouchBarDownloadTemplate"}},
  };
  return items;
}

const MenuItems& musicMenuItems() {
  static const MenuItems items = {
      {1, {kAddMusic, "NSTouchBarAddTemplate"}},
      {2, {kAddMusicBatch, "NSTouchBarAddTemplate"}},
      {3, {kEditHotkey, "NSTouchBarComposeTemplate"}},
      {4, {kEditMusic, "NSTouchBarComposeTemplate"}},
      {5, {kDeleteMusic, "NSTouchBarDeleteTemplate"}},
      {6, {kCutMusic, "NSStatusPartiallyAvailable"}},
      {7, {kPasteMusic, "NSStatusAvailable"}},
      {8, {kCopyRemoteCommand, "edit-copy"}},
  };
  return items;
}

// The class menu is grouped as item 1, item 2, item 3, then items 4 to 6 together (restore,
// export, import).
bool classMenuHasSeparatorBefore(int item) { return item == 2 || item == 3 || item == 4; }
// The music menu is grouped as 1–2, 3–4, 5, 6–7 and 8.
bool musicMenuHasSeparatorBefore(int item) {
  return item == 3 || item == 5 || item == 6 || item == 8;
}

namespace {
// A name not listed here gives a null QIcon, so its item shows no image.
QIcon lookUpStandardImage(const std::string& name) {
  if (name == "NSTouchBarAddTemplate") return themed("list-add", QStyle::SP_FileDialogNewFolder);
  if (name == "NSTouchBarRemoveTemplate")
    return themed("list-remove", QStyle::SP_DialogResetButton);
  if (name == "NSTouchBarDeleteTemplate") return themed("edit-delete", QStyle::SP_TrashIcon);
  if (name == "NSTouchBarComposeTemplate") {
    return themed("document-edit", QStyle::SP_FileDialogDetailedView);
  }
  if (name == "NSTouchBarHistoryTemplate") {
    return themed("document-revert", QStyle::SP_BrowserReload);
  }
  if (name == "NSShareTemplate") return themed("document-export", QStyle::SP_DialogSaveButton);
  if (name == "NSTouchBarDownloadTemplate") {
    return themed("document-import", QStyle::SP_DialogOpenButton);
  }
  if (name == "NSStatusPartiallyAvailable") return statusLight(QColor(0xF5, 0xC2, 0x11));
  if (name == "NSStatusAvailable") return statusLight(QColor(0x2E, 0xC2, 0x4F));
  if (name == "edit-copy") return themed("edit-copy", QStyle::SP_FileLinkIcon);
  return QIcon();
}
}  // namespace

// Each image is looked up once: a theme lookup searches the icon folders (hundreds of
// failed file lookups on a desktop without that theme), and the board's 45 menus ask
// for the same few images again and again while the window is built.
QIcon standardImageNamed(const std::string& name) {
  // Main thread only. Never destroyed: an icon must not outlive the application
  // object's teardown at exit.
  static auto* const looked = new std::map<std::string, QIcon>();
  // Cache hit: the icon stored for this name is returned by value.
  const auto found = looked->find(name);
  if (found != looked->end()) return found->second;
  // Cache miss: emplace inserts the new icon and returns the stored entry, so each name is looked
  // up only once.
  return looked->emplace(name, lookUpStandardImage(name)).first->second;
}

namespace {
// What a button's menu is made of, until it is first wanted; then the menu itself.
class ContextMenuRecipe : public QObject {
 public:
  // The recipe is a child of the button, so Qt deletes it, and with it the menu pointer, when the
  // button goes.
  ContextMenuRecipe(QPushButton* button, const char* title, const MenuItems& items,
                    bool (*separatorBefore)(int), int tag, std::function<void(QAction*)> action,
                    std::function<void(QMenu*)> built)
      : QObject(button),
        button(button),
        title(title),
        items(items),
        separatorBefore(separatorBefore),
        tag(tag),
        action(std::move(action)),
        built(std::move(built)) {}

  // Builds on the first call only; every later call returns the same menu.
  QMenu* menu() {
    if (!made) made = build();
    return made;
  }
  QMenu* menuIfBuilt() const { return made; }

 private:
  QMenu* build() {
    auto* menu = new QMenu(QString::fromUtf8(title), button);
    // Walks the item numbers 1 to the number of items in order, so items appear and get their
    // digits by number. The maps are keyed 1 to N; any missing number is skipped.
    for (int i = 1; i <= static_cast<int>(items.size()); ++i) {
      const auto found = items.find(i);
      if (found == items.end()) continue;
      if (separatorBefore(i)) menu->addSeparator();
      auto* item = new QAction(QString::fromStdString(found->second.title), menu);
      // The key equivalent is the item's number, so item 8 answers to "8".
      item->setShortcut(QKeySequence(QString::number(i)));
      // The key equivalent works inside the open menu only, never as a window shortcut.
      item->setShortcutContext(Qt::WidgetShortcut);
      // Each item carries its button's tag, so the action knows which button it acts on.
      item->setProperty("tag", tag);
      item->setIcon(standardImageNamed(found->second.ico));
      item->setIconVisibleInMenu(true);
      // The action is captured by copy, so the lambda does not depend on the recipe. The
      // connection's context is the menu, so it goes away when the menu is deleted.
      QObject::connect(item, &QAction::triggered, menu, [item, action = action] { action(item); });
      menu->addAction(item);
    }
    // Runs only after every item is added, so the callback sees the complete menu.
    if (built) built(menu);
    return menu;
  }

  QPushButton* button;
  const char* title;
  // A reference, not a copy: the map must outlive the button.
  const MenuItems& items;
  bool (*separatorBefore)(int);
  int tag;
  std::function<void(QAction*)> action;
  std::function<void(QMenu*)> built;
  // Null until the first build; the menu is parented to the button.
  QMenu* made = nullptr;
};

ContextMenuRecipe* recipeOf(const QPushButton* button) {
  // Gives nullptr when the button has no such property, because an empty QVariant yields a null
  // QObject* and dynamic_cast passes null through.
  return dynamic_cast<ContextMenuRecipe*>(button->property(kMenuProperty).value<QObject*>());
}
}  // namespace

void attachContextMenu(QPushButton* button, const char* title, const MenuItems& items,
                       bool (*separatorBefore)(int), int tag, std::function<void(QAction*)> action,
                       std::function<void(QMenu*)> built) {
  auto* recipe = new ContextMenuRecipe(button, title, items, separatorBefore, tag,
                                       std::move(action), std::move(built));
  button->setProperty(kMenuProperty, QVariant::fromValue(static_cast<QObject*>(recipe)));
  // With CustomContextMenu, a right-click or the menu key emits customContextMenuRequested with a
  // position in widget coordinates. mapToGlobal converts it to screen coordinates for popup.
  button->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      button, &QWidget::customContextMenuRequested, recipe,
      [button, recipe](const QPoint& pos) { recipe->menu()->popup(button->mapToGlobal(pos)); });
}

QMenu* contextMenuOf(const QPushButton* button) {
  ContextMenuRecipe* recipe = recipeOf(button);
  // A button that was never given a menu yields nullptr, not a new menu.
  return recipe ? recipe->menu() : nullptr;
}

QMenu* builtContextMenuOf(const QPushButton* button) {
  ContextMenuRecipe* recipe = recipeOf(button);
  // Never builds, so callers can inspect the menu without paying for the first build.
  return recipe ? recipe->menuIfBuilt() : nullptr;
}
