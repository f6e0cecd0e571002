// The tooltip of a control that shows its text shortened: the whole text, or none when
// there is nothing to add. A control calls showToolTip() from its event() for
// QEvent::ToolTip, so that the tip is worked out when it is about to show.
#pragma once

#include <QEvent>
#include <QHelpEvent>
#include <QString>
#include <QToolTip>
#include <QWidget>

// Shows `tip` for `widget` at the help event's place, or hides any tooltip when `tip`
// is empty (the event is then left for the parent). Returns true: the event is handled.
inline bool showToolTip(QWidget* widget, QEvent* event, const QString& tip) {
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, widget);
  }
  return true;
}
