/*
 * Draws a row that is one large button, with a second button for clearing at its right end while
 * `_shown` holds a text. `_shown` decides the labels, the icon, the number of controls and what a
 * click means. Clicks become control 0 (the row) or 1 (clear), and `activatePaintedControl` turns
 * those into signals. The signals leave `_shown` as it is until `setReminder` is called.
 */
#include "features/tasks/widgets/task_reminder_row.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tamrix {

TaskReminderRow::TaskReminderRow(QWidget* parent) : QWidget(parent) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(58);
  setCursor(Qt::PointingHandCursor);
}

void TaskReminderRow::setReminder(std::optional<QString> shown) {
  if (shown == _shown) return;
  _shown = std::move(shown);
  update();
}

// In a row of 360 by 58 this is a 32 square at (316, 13), 12 from the right edge. The chevron is
// painted in the same place when there is no reminder.
QRectF TaskReminderRow::clearRect() const { return QRectF(width() - 44, (height() - 32) / 2.0, 32, 32); }

void TaskReminderRow::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.6);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  paintListGlassPanel(p, box, s.fieldRadius, 0.12, s);
  paintGlassIcon(p, GlassIcon::calendar, QRectF(14, (height() - 22) / 2.0, 22, 22), s.accent);
  // The text ends at width - 52, which is 8 before the clear button. Both lines share this
  // rectangle, one held to its top and the other to its bottom.
  const QRectF text(48, 8, width() - 48 - 52, height() - 16);
  p.setPen(s.scheme.onSurface);
  p.setFont(glassFont(s, 14, 600));
  p.drawText(text, Qt::AlignLeft | Qt::AlignTop,
             _shown ? QStringLiteral("Напоминание") : QStringLiteral("Добавить напоминание"));
  p.setPen(s.scheme.onSurfaceVariant);
  p.setFont(glassFont(s, 12, 400));
  p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, _shown ? *_shown : QStringLiteral("Без напоминания"));
  paintGlassIcon(p, _shown ? GlassIcon::close : GlassIcon::chevronRight, clearRect().adjusted(6, 6, -6, -6),
                 s.scheme.onSurfaceVariant);
}

void TaskReminderRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  // The clear button lies inside the row, so it must be tested first. Without a reminder its area
  // counts as part of the row.
  if (_shown && clearRect().contains(event->position())) {
    activatePaintedControl(1);
  } else if (rect().contains(event->position().toPoint())) {
    activatePaintedControl(0);
  }
}

PaintedControl TaskReminderRow::paintedControl(int index) const {
  PaintedControl c;
  c.enabled = isEnabled();
  c.radius = glassStyleOf(this).fieldRadius;
  if (index == 1) {
    c.name = QStringLiteral("Очистить");
    c.rect = clearRect();
    return c;
  }
  c.name = _shown ? QStringLiteral("Напоминание") : QStringLiteral("Добавить напоминание");
  c.description = _shown ? *_shown : QStringLiteral("Без напоминания");
  c.rect = QRectF(rect());
  return c;
}

void TaskReminderRow::activatePaintedControl(int index) {
  if (!isEnabled()) return;
  // Index 1 emits nothing when no reminder is set, even if a caller still asks for it.
  if (index == 1 && _shown) {
    Q_EMIT cleared();
  } else if (index == 0) {
    Q_EMIT pressed();
  }
}

bool TaskReminderRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (_shown && clearRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), QStringLiteral("Очистить"), this);
    } else {
      // Hides the tip over the rest of the row, so that "Очистить" does not stay up away from its
      // button.
      QToolTip::hideText();
    }
    return true;
  }
  // Other events must reach the base class, which dispatches them to handlers such as `paintEvent`
  // and `mouseReleaseEvent`.
  return QWidget::event(event);
}

}  // namespace tamrix
