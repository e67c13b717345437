/*
 * Paints two cards that behave as a pair of radio buttons, with control index 0 for local and 1
 * for shared. Painting, hit testing and the accessible description all take their geometry from
 * `cardRect`, so they agree. A click goes through `activatePaintedControl`, which only emits
 * `modeChosen`; the highlight moves when `setMode` is called.
 */
#include "features/tasks/widgets/task_mode_cards.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

TaskModeCards::TaskModeCards(QWidget* parent) : QWidget(parent) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(76);
  setCursor(Qt::PointingHandCursor);
}

// Emits no signal, so it can be called from a `modeChosen` handler without a loop.
void TaskModeCards::setMode(CreateTaskMode mode) {
  if (mode == _mode) return;
  _mode = mode;
  update();
}

QRectF TaskModeCards::cardRect(CreateTaskMode mode) const {
  // At a width of 360 each card is (360 - 10) / 2 = 175 wide and the shared one starts at 185.
  // Below a width of 10 the cards become empty instead of negative.
  const double w = std::max(0.0, (width() - 10) / 2.0);
  return QRectF(mode == CreateTaskMode::local ? 0 : w + 10, 0, w, height());
}

void TaskModeCards::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.6);
  struct Card {
    CreateTaskMode mode;
    QString title;
    QString line;
  };
  const Card cards[] = {
      {CreateTaskMode::local, QStringLiteral("Локально"), QStringLiteral("Только в вашем чате \"Задачи\"")},
      {CreateTaskMode::shared, QStringLiteral("Приобщить к выполнению"),
       QStringLiteral("Исполнители из выбранного direct/group чата")},
  };
  for (const Card& card : cards) {
    const QRectF box = cardRect(card.mode);
    const bool current = card.mode == _mode;
    if (current) {
      p.setPen(Qt::NoPen);
      p.setBrush(horizontalGradient(box, s.accent, s.accentViolet));
      p.drawRoundedRect(box, s.buttonRadius, s.buttonRadius);
    } else {
      paintListGlassPanel(p, box, s.buttonRadius, 0.12, s);
    }
    const QRectF text = box.adjusted(12, 10, -12, -10);
    p.setPen(current ? QColor(Qt::white) : s.scheme.onSurface);
    p.setFont(glassFont(s, 14, 700));
    // The title stays on one line and is elided; the line under it, 22 lower, wraps instead.
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               p.fontMetrics().elidedText(card.title, Qt::ElideRight, int(text.width())));
    p.setPen(current ? withAlpha(Qt::white, 220 / 255.0) : s.scheme.onSurfaceVariant);
    p.setFont(glassFont(s, 12, 400));
    p.drawText(text.adjusted(0, 22, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, card.line);
  }
}

void TaskModeCards::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  // The gap of 10 between the cards belongs to neither, so a release there chooses nothing.
  for (int index : {0, 1}) {
    if (paintedControl(index).rect.contains(event->position())) activatePaintedControl(index);
  }
}

PaintedControl TaskModeCards::paintedControl(int index) const {
  const CreateTaskMode mode = index == 0 ? CreateTaskMode::local : CreateTaskMode::shared;
  PaintedControl c;
  c.role = QAccessible::RadioButton;
  // These strings repeat the ones in `paintEvent`; change both together, or the accessible text
  // will differ from the painted one.
  c.name = index == 0 ? QStringLiteral("Локально") : QStringLiteral("Приобщить к выполнению");
  c.description = index == 0 ? QStringLiteral("Только в вашем чате \"Задачи\"")
                             : QStringLiteral("Исполнители из выбранного direct/group чата");
  c.rect = cardRect(mode);
  c.radius = glassStyleOf(this).buttonRadius;
  c.enabled = isEnabled();
  c.checkable = true;
  c.checked = mode == _mode;
  return c;
}

void TaskModeCards::activatePaintedControl(int index) {
  // The enabled check is repeated here because this method is public and can be reached without
  // the mouse handler.
  if (isEnabled()) Q_EMIT modeChosen(index == 0 ? CreateTaskMode::local : CreateTaskMode::shared);
}

}  // namespace tamrix
