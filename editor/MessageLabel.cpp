/*
 * Draws the text cut to the width inside the frame and margins, and answers tooltip events through
 * showToolTip with the whole text.
 */
#include "editor/MessageLabel.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "platform/ToolTips.h"

MessageLabel::MessageLabel(QWidget* parent) : QLabel(parent) {}

QRect MessageLabel::textRect() const {
  return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString MessageLabel::displayedText() const {
  // Margins wider than the label give a negative width, which is clamped to 0 before eliding.
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, textRect().width()));
}

void MessageLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const int align = QStyle::visualAlignment(layoutDirection(), alignment());
  style()->drawItemText(&painter, textRect(), align, palette(), isEnabled(), displayedText(),
                        foregroundRole());
}

bool MessageLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return showToolTip(this, event, toolTipText());
  return QLabel::event(event);
}
