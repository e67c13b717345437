/*
 * Paints a busy arc whose phase is the value of an endless one-second animation from 0 to 1,
 * started on show and stopped on hide.
 */
#include "features/tasks/widgets/task_loading_spinner.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>

namespace tamrix {

TaskLoadingSpinner::TaskLoadingSpinner(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Загрузка"));
  _turn.setStartValue(0.0);
  _turn.setEndValue(1.0);
  _turn.setDuration(1000);
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(_arcBox()); });
}

QRect TaskLoadingSpinner::_arcBox() const {
  return QRect(width() / 2 - kSide / 2, height() / 2 - kSide / 2, kSide, kSide);
}

void TaskLoadingSpinner::showEvent(QShowEvent*) { _turn.start(); }

void TaskLoadingSpinner::hideEvent(QHideEvent*) { _turn.stop(); }

void TaskLoadingSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double stroke = 2.4;
  // The rectangle shrinks by half the stroke, 1.2 on each side, which leaves room for a line
  // centred on its edge inside the box that each tick repaints.
  paintGlassSpinner(p, QRectF(_arcBox()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2),
                    glassStyleOf(this).accent, stroke, _turn.currentValue().toDouble());
}

}  // namespace tamrix
