#include "features/notes/screens/notes_bootstrap_spinner.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>

namespace tamrix {

NotesBootstrapSpinner::NotesBootstrapSpinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("notes_bootstrap_loading"));
  setFixedSize(kSide, kSide);
  setAccessibleName(QStringLiteral("Загрузка"));
  // It paints its whole box itself (the page's background under the arc), so a turn repaints this
  // box alone and never the page behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  _turn.setStartValue(0.0);
  _turn.setEndValue(1.0);
  _turn.setDuration(1000);
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void NotesBootstrapSpinner::showEvent(QShowEvent*) { _turn.start(); }

void NotesBootstrapSpinner::hideEvent(QHideEvent*) { _turn.stop(); }

void NotesBootstrapSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), glassStyleOf(this).scheme.background);
  p.setRenderHint(QPainter::Antialiasing);
  const double inset = kStroke / 2;
  paintGlassSpinner(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), glassStyleOf(this).accent, kStroke,
                    _turn.currentValue().toDouble());
}

}  // namespace tamrix
