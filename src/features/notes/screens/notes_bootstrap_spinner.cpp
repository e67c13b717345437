#include "features/notes/screens/notes_bootstrap_spinner.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>

namespace tamrix {

NotesBootstrapSpinner::NotesBootstrapSpinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("notes_bootstrap_loading"));
  setFixedSize(kSide, kSide);
  setAccessibleName(QStringLiteral("Загрузка"));
  // Its own pixels only: the page behind it is not painted again on every turn.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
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
  p.setRenderHint(QPainter::Antialiasing);
  const double inset = kStroke / 2;
  paintGlassSpinner(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), glassStyleOf(this).accent, kStroke,
                    _turn.currentValue().toDouble());
}

}  // namespace tamrix
