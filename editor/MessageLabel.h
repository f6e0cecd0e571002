// MessageLabel: the editor's message line. Its text is the whole message, as set; it is
// drawn on one line cut to the label's current width, ending in "…" when it does not
// fit, and the whole message is the label's tooltip. A long message therefore does not
// run off the dialog's edge, and a wider dialog shows more of it.
//
// A child of the editor's dialog, created by its layout (editor.ui).
// Thread-safety: main (GUI) thread only.
#pragma once

#include <QLabel>
#include <QString>

class MessageLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MessageLabel(QWidget* parent = nullptr);

  // The message as drawn at the present width: the whole message, or as much of it as
  // fits followed by "…".
  QString displayedText() const;
  // What the tooltip says: the whole message ("" shows none).
  QString toolTipText() const { return text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect textRect() const;
};
