#include "router/widgets/page_transition_layer.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace tamrix {

PageTransitionLayer::PageTransitionLayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PageTransitionLayer"));
  // Every pixel of the layer is painted, by an opaque page that covers it or by the window's
  // colour under the pages: the widgets under it are not painted again on each frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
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
    // the scale it is drawn at (the screen's pixel ratio), so it needs no smoothing. Drawn at
    // another scale (a render into a 2x image) it is resampled, smoothly.
    const QTransform& device = painter.deviceTransform();
    const bool atItsScale = device.type() <= QTransform::TxScale &&
                            qFuzzyCompare(device.m11(), page.devicePixelRatio()) &&
                            qFuzzyCompare(device.m22(), page.devicePixelRatio());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !atItsScale);
    painter.drawPixmap(QPoint(int(std::lround(look.offsetX * width())), 0), page);
    painter.restore();
    return;
  }
  const QPointF centre = QRectF(rect()).center();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(look.offsetX * width(), 0);
  painter.translate(centre);
  painter.scale(look.scale, look.scale);
  painter.translate(-centre);
  painter.drawPixmap(rect(), page);
  painter.restore();
}

bool PageTransitionLayer::_covers(const QPixmap& page, const PageLook& look) const {
  if (page.isNull() || page.hasAlphaChannel()) return false;
  const QSizeF pageSize = page.deviceIndependentSize();
  return look.opacity >= 1.0 && look.scale >= 1.0 && qFuzzyIsNull(look.offsetX) && pageSize.width() >= width() &&
         pageSize.height() >= height();
}

void PageTransitionLayer::paintEvent(QPaintEvent*) {
  // Smoothing only for a scaled page (see `_paintPage`): with the hint on, the raster engine takes
  // its slow path even for a whole-pixel copy.
  QPainter painter(this);
  // An opaque page that covers the whole layer hides everything under it: the upper page hides
  // both, the lower page (taken over the window's colour) hides that colour.
  if (_covers(_upper, _upperLook)) {
    _paintPage(painter, _upper, _upperLook);
    return;
  }
  if (!_covers(_lower, _lowerLook)) painter.fillRect(rect(), palette().color(QPalette::Window));
  _paintPage(painter, _lower, _lowerLook);
  _paintPage(painter, _upper, _upperLook);
}

}  // namespace tamrix
