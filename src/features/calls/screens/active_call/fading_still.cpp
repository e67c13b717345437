/*
 * Paints a fixed pixmap from its top left corner at an opacity set from outside; it runs no timer,
 * so the caller drives the fade.
 */
#include "features/calls/screens/active_call/fading_still.h"

#include <QPainter>

namespace tamrix {

FadingStill::FadingStill(QPixmap shot, QWidget* parent) : QWidget(parent), _shot(std::move(shot)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FadingStill::setOpacity(double opacity) {
  if (opacity == _opacity) return;
  _opacity = opacity;
  update();
}

void FadingStill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(_opacity);
  p.drawPixmap(0, 0, _shot);
}

}  // namespace tamrix
