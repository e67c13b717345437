/*
 * Paints a rounded box with a moving highlight. An endlessly looping animation, a child of the
 * box, runs from 0 to 1; each value is stored as the phase and triggers a repaint, and
 * `paintEvent()` turns the phase into the gradient's position. The show and hide events start and
 * stop the animation, so a hidden box causes no repaints.
 */
#include "widgets/glass/states/skeleton_box.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tamrix {

SkeletonBox::SkeletonBox(double width, double height, double radius, QWidget* parent)
    : QWidget(parent), _radius(radius), _controller(new QVariantAnimation(this)) {
  if (width > 0) {
    setFixedSize(int(width), int(height));
  } else {
    setFixedHeight(int(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  _controller->setStartValue(0.0);
  _controller->setEndValue(1.0);
  // The period is read once, at construction; a later change of style does not alter it.
  _controller->setDuration(glassStyleOf(this).shimmerPeriodMs);
  _controller->setLoopCount(-1);
  connect(_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _phase = v.toDouble();
    update();
  });
}

// A running animation overwrites this value at its next step, so the phase holds only while the
// animation is stopped.
void SkeletonBox::setPhase(double phase) {
  _phase = phase;
  update();
}

bool SkeletonBox::isShimmering() const { return _controller->state() == QAbstractAnimation::Running; }

void SkeletonBox::showEvent(QShowEvent* event) {
  _controller->start();
  QWidget::showEvent(event);
}

void SkeletonBox::hideEvent(QHideEvent* event) {
  _controller->stop();
  QWidget::hideEvent(event);
}

void SkeletonBox::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const QPainterPath path = roundedPath(box, _radius);
  p.setClipPath(path);
  p.fillPath(path, s.tokens.glassFill);
  // In the box's own coordinates -1 is the left edge and +1 the right edge; the gradient runs
  // from 2t - 1 to 2t + 1.
  const double w = box.width();
  auto toX = [w](double a) { return (a + 1) / 2 * w; };
  // For a box 100 wide the gradient spans 0 to 100 at phase 0, 50 to 150 at phase 0.5 and 100 to
  // 200 at phase 1, where the box shows just the plain end colour.
  QLinearGradient shimmer(QPointF(toX(2 * _phase - 1), 0), QPointF(toX(2 * _phase + 1), 0));
  shimmer.setColorAt(0, s.tokens.glassFill);
  shimmer.setColorAt(0.5, s.tokens.glassBorder);
  shimmer.setColorAt(1, s.tokens.glassFill);
  // This mode keeps the alpha already there, so the second fill changes the colour without making
  // a translucent box more opaque.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.fillPath(path, shimmer);
}

}  // namespace tamrix
