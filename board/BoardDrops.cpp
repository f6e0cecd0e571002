/*
 * Lets sounds be dragged between sound buttons and files be dropped onto the board. The
 * constructor installs this object as an event filter on each category button and each sound
 * button. eventFilter turns drag events into accepts() checks, a highlighted target through
 * setTarget(), and finally drop(). It turns a left press followed by a long enough move, on a
 * button with a sound, into startDrag(). A dragged sound carries its button number under
 * kSoundButtonMimeType, while a file drop carries local URLs that droppedFiles() expands; both end
 * in the board's library commands.
 */
#include "board/BoardDrops.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>

#include "board/Board.h"
#include "board/SoundButton.h"
#include "board/ViewController.h"
#include "board/commands/LibraryCommands.h"
#include "library/Caches.h"
#include "platform/OpenPanel.h"

namespace {

// Sound buttons carry tag 100 plus their number, so tag 107 is button 7: tags 101-140 are sounds
// and 1-5 are categories.
constexpr int kMusicTagBase = 100;

int tagOf(const QObject* button) { return button->property("tag").toInt(); }
bool isCategoryTag(int tag) { return tag >= 1 && tag <= Board::kCategoryCount; }
bool isSoundTag(int tag) {
  return tag > kMusicTagBase && tag <= kMusicTagBase + Board::kButtonCount;
}

// Compares the lowercased suffix with the open panel's sound types, so "Clip.MP3" matches when
// "mp3" is listed.
bool hasSoundExtension(const QString& name) {
  const QString ext = QFileInfo(name).suffix().toLower();
  for (const std::string& type : OpenPanel::soundFileTypes()) {
    if (ext == QString::fromStdString(type)) return true;
  }
  return false;
}

bool hasLocalFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

// The number of the sound button a drag carries, 0 for none.
int draggedButton(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(BoardDrops::kSoundButtonMimeType)) return 0;
  // A payload that is not a number reads as 0, and any number outside 1-40 also becomes 0; either
  // way the drag counts as no sound drag.
  const int n = mime->data(BoardDrops::kSoundButtonMimeType).toInt();
  return n >= 1 && n <= Board::kButtonCount ? n : 0;
}

}  // namespace

BoardDrops::BoardDrops(ViewController& view, Board& board)
    : QObject(&view), view(view), board(board) {
  for (int tag = 1; tag <= Board::kCategoryCount; ++tag) {
    if (auto* button = view.viewWithTag<QPushButton>(tag)) {
      button->setAcceptDrops(true);
      button->installEventFilter(this);
    }
  }
  for (int n = 1; n <= Board::kButtonCount; ++n) {
    if (auto* button = view.soundButton(n)) {
      button->setAcceptDrops(true);
      button->installEventFilter(this);
    }
  }
}

// Plain files pass as they are, whatever their extension. A folder contributes only its direct
// files (hidden ones included, no subfolders) that have a sound extension, sorted by name
// regardless of case. Non-local URLs are skipped.
std::vector<std::string> BoardDrops::droppedFiles(const QList<QUrl>& urls) {
  std::vector<std::string> files;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isDir()) {
      files.push_back(path.toStdString());
      continue;
    }
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
      if (hasSoundExtension(entry.fileName())) files.push_back(entry.filePath().toStdString());
    }
  }
  return files;
}

bool BoardDrops::accepts(QPushButton* button, const QDropEvent& event) const {
  const int tag = tagOf(button);
  if (const int from = draggedButton(event.mimeData())) {
    // A sound moves onto another sound button only.
    return isSoundTag(tag) && tag - kMusicTagBase != from && dicButtonId().count(from);
  }
  return (isSoundTag(tag) || isCategoryTag(tag)) && hasLocalFile(event.mimeData());
}

void BoardDrops::setTarget(QPushButton* button) {
  // The old target loses its highlight before the new one gets it. A SoundButton shows the
  // highlight through setDropTarget; any other button shows it by being held down.
  if (target == button) return;
  if (target) {
    if (auto* sound = qobject_cast<SoundButton*>(target.data())) {
      sound->setDropTarget(false);
    } else {
      target->setDown(false);
    }
  }
  target = button;
  if (target) {
    if (auto* sound = qobject_cast<SoundButton*>(target.data())) {
      sound->setDropTarget(true);
    } else {
      target->setDown(true);
    }
  }
}

void BoardDrops::drop(QPushButton* button, const QDropEvent& event) {
  const int tag = tagOf(button);
  LibraryCommands& library = board.libraryCommands();
  if (const int from = draggedButton(event.mimeData())) {
    // Moved with the cut and paste commands; a sound cut before stays cut.
    const std::string waiting = cutButtonId();
    const std::string moved = dicButtonId()[from];
    library.cutMusic(kMusicTagBase + from);
    library.pasteMusic(tag);
    if (!waiting.empty() && waiting != moved) cutButtonId() = waiting;
    return;
  }
  const std::vector<std::string> files = droppedFiles(event.mimeData()->urls());
  if (isCategoryTag(tag)) {
    // A drop on another category first switches to that category, so addSoundFiles(0, ...) adds to
    // it. A drop on a sound button passes that button's tag (101-140) instead of 0.
    if (board.currentCategory() != tag) board.setCategory(tag);
    library.addSoundFiles(0, files);
  } else {
    library.addSoundFiles(tag, files);
  }
}

void BoardDrops::startDrag(QPushButton* button) {
  const int n = tagOf(button) - kMusicTagBase;
  // Releases the pressed look before exec(), which blocks until the drag ends.
  button->setDown(false);
  auto* mime = new QMimeData;
  mime->setData(kSoundButtonMimeType, QByteArray::number(n));
  auto* drag = new QDrag(button);
  drag->setMimeData(mime);
  drag->setPixmap(button->grab());
  drag->setHotSpot(pressAt);
  drag->exec(Qt::MoveAction);
}

bool BoardDrops::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QPushButton*>(watched);
  if (!button) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (accepts(button, *drag)) {
        // Move for a dragged sound and copy for files, so the pointer shows the matching action.
        drag->setDropAction(draggedButton(drag->mimeData()) ? Qt::MoveAction : Qt::CopyAction);
        drag->accept();
        setTarget(button);
      } else {
        drag->ignore();
        if (target == button) setTarget(nullptr);
      }
      return true;
    }
    case QEvent::DragLeave:
      if (target == button) setTarget(nullptr);
      return true;
    case QEvent::Drop: {
      auto* dropped = static_cast<QDropEvent*>(event);
      // Cleared first, so the highlight goes away even when the drop is refused.
      setTarget(nullptr);
      if (!accepts(button, *dropped)) {
        dropped->ignore();
        return true;
      }
      dropped->setDropAction(draggedButton(dropped->mimeData()) ? Qt::MoveAction : Qt::CopyAction);
      dropped->accept();
      drop(button, *dropped);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      const int n = tagOf(button) - kMusicTagBase;
      if (press->button() == Qt::LeftButton && isSoundTag(tagOf(button)) &&
          dicButtonId().count(n)) {
        pressed = button;
        pressAt = press->position().toPoint();
      } else {
        pressed = nullptr;
      }
      // Returns false so the button still receives the press and its click works as usual.
      return false;
    }
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      if (pressed != button || !(move->buttons() & Qt::LeftButton)) return false;
      // While the Manhattan distance stays under the platform's drag distance, the move is left to
      // the button. Beyond it, the press becomes a drag and the filter consumes the move.
      if ((move->position().toPoint() - pressAt).manhattanLength() <
          QApplication::startDragDistance()) {
        return false;
      }
      pressed = nullptr;
      startDrag(button);
      return true;
    }
    case QEvent::MouseButtonRelease:
      pressed = nullptr;
      return false;
    default:
      return false;
  }
}
