#include "router/widgets/page_transition_layer.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace tamrix {

PageTransitionLayer::PageTransitionLayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PageTransitionLayer"));
  parent->installEventFilter(this);
  hide();
}

bool PageTransitionLayer::eventFilter(QObject* watched, QEvent* event) {
  // The layer covers the page stack whatever its size.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void PageTransitionLayer::begin(const QPixmap& lower, const QPixmap& upper) {
  _lower = lower;
  _upper = upper;
  setGeometry(parentWidget()->rect());
  show();
  raise();
}

void PageTransitionLayer::setLooks(const PageLook& lower, const PageLook& upper) {
  _lowerLook = lower;
  _upperLook = upper;
  update();
}

void PageTransitionLayer::end() {
  hide();
  _lower = QPixmap();
  _upper = QPixmap();
}

void PageTransitionLayer::_paintPage(QPainter& painter, const QPixmap& page, const PageLook& look) {
  if (page.isNull() || look.opacity <= 0.0) return;
  painter.save();
  painter.setOpacity(look.opacity);
  if (qFuzzyCompare(look.scale, 1.0)) {
    // Unscaled: a copy at a whole-pixel offset; nothing is resampled when the page was taken at
    // the screen's pixel ratio.
    painter.drawPixmap(QPoint(int(std::lround(look.offsetX * width())), 0), page);
    painter.restore();
    return;
  }
  const QPointF centre = QRectF(rect()).center();
  painter.translate(look.offsetX * width(), 0);
  painter.translate(centre);
  painter.scale(look.scale, look.scale);
  painter.translate(-centre);
  painter.drawPixmap(rect(), page);
  painter.restore();
}

void PageTransitionLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // An opaque upper page that covers the whole layer hides everything under it.
  const bool upperCovers = !_upper.isNull() && !_upper.hasAlphaChannel() && _upperLook.opacity >= 1.0 &&
                           _upperLook.scale >= 1.0 && qFuzzyIsNull(_upperLook.offsetX);
  if (!upperCovers) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    _paintPage(painter, _lower, _lowerLook);
  }
  _paintPage(painter, _upper, _upperLook);
}

}  // namespace tamrix
