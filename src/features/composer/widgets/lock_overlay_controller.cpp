/*
 * Shows a pill above the record button hinting that a slide upwards locks the recording. The
 * controller owns the state: show, update and hide each build a new LockHintState and pass it
 * through _publish, which hands it to the body and then emits stateChanged. The body is a child of
 * the top window and covers it, so it can vanish with that window; the controller therefore holds
 * it through a QPointer. It exists only between show and hide, and after dispose the controller
 * ignores further calls.
 */
#include "features/composer/widgets/lock_overlay_controller.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <optional>

namespace tamrix {
namespace {

constexpr double kPillWidth = 44;
constexpr double kPillHeight = 64;

// Sizes are fractions of the box's width, so the box is taken as square.
void paintPadlock(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double w = r.width();
  const QRectF body(r.left() + 0.18 * w, r.top() + 0.45 * w, 0.64 * w, 0.48 * w);
  p.drawRoundedRect(body, 2, 2);
  // Open: the shackle stands up from the left post only.
  QPainterPath shackle;
  shackle.moveTo(body.left() + 0.16 * w, body.top());
  shackle.lineTo(body.left() + 0.16 * w, r.top() + 0.28 * w);
  shackle.arcTo(QRectF(body.left() + 0.16 * w, r.top() + 0.06 * w, 0.4 * w, 0.44 * w), 180, -180);
  // Ends at 0.34 of the width while the body starts at 0.45; that gap on the right is what makes
  // the lock look open.
  shackle.lineTo(body.left() + 0.56 * w, r.top() + 0.34 * w);
  p.drawPath(shackle);
  p.restore();
}

void paintChevronUp(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double w = r.width();
  p.drawPolyline(QPolygonF{QPointF(r.left() + 0.22 * w, r.top() + 0.64 * w), QPointF(r.center().x(), r.top() + 0.34 * w),
                           QPointF(r.right() - 0.22 * w, r.top() + 0.64 * w)});
  p.restore();
}

}  // namespace

// The pill is centred over the anchor with its lower edge 80 above it: anchor (100, 300) gives x
// 78 to 122 and y 156 to 220.
QRectF LockOverlayBody::pillRect(const QPointF& anchor) {
  return QRectF(anchor.x() - 22, anchor.y() - 144, kPillWidth, kPillHeight);
}

LockOverlayBody::LockOverlayBody(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("voice_lock_overlay"));
  // The pointer goes through to the widgets below, so a press or drag on the record button is not
  // cut off by the overlay.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QStringLiteral("Запись: проведите вверх, чтобы закрепить"));
  setGeometry(window->rect());
  // The overlay is not in a layout, so it watches the window and takes over its size on each
  // resize.
  window->installEventFilter(this);
  _enter = new QVariantAnimation(this);
  _enter->setStartValue(0.0);
  _enter->setEndValue(1.0);
  _enter->setDuration(kEnterMs);
  // This curve overshoots, so _scale rises a little above 1 before it settles.
  _enter->setEasingCurve(QEasingCurve::OutBack);
  connect(_enter, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _scale = value.toDouble();
    QWidget::update();
  });
}

bool LockOverlayBody::isEntering() const { return _enter->state() == QAbstractAnimation::Running; }

bool LockOverlayBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void LockOverlayBody::setHint(const LockHintState& state) {
  // Read before _hint is replaced: only the step from hidden to visible starts the entrance, and
  // moving a visible hint does not replay it.
  const bool entering = state.visible && !_hint.visible;
  _hint = state;
  setVisible(state.visible);
  if (entering) {
    raise();
    if (glassStyleOf(this).effectiveReduceAnimations()) {
      _scale = 1.0;
    } else {
      _scale = 0.0;
      _enter->start();
    }
  }
  if (!state.visible) _enter->stop();
  QWidget::update();
}

void LockOverlayBody::paintEvent(QPaintEvent*) {
  if (!_hint.visible) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The anchor may hold fractions but is mapped as whole pixels, so the rounding remainder is
  // added back: 100.6 maps as 101 and then gets -0.4. Without it the pill would move in whole
  // pixel steps.
  const QRectF pill = pillRect(mapFromGlobal(_hint.anchor.toPoint()) + (_hint.anchor - _hint.anchor.toPoint()));
  const QPointF centre = pill.center();
  // Scaling between these two moves keeps the pill's centre in place, so it grows from its middle.
  p.translate(centre);
  p.scale(_scale, _scale);
  p.translate(-centre);
  const QColor cyan = FixedColors::accentCyan();
  // The cyan shadow, a few widening rounded rings fading out.
  p.setBrush(Qt::NoBrush);
  // Each ring lies 1.5 further out with a 3 px pen, so neighbours overlap into a soft edge; the
  // alpha falls from 0.10 at the first to about 0.017 at the sixth.
  for (int i = 1; i <= 6; ++i) {
    p.setPen(QPen(withAlpha(cyan, 0.35 * (1 - i / 7.0) / 3), 3));
    p.drawRoundedRect(pill.adjusted(-i * 1.5, -i * 1.5, i * 1.5, i * 1.5), 22 + i * 1.5, 22 + i * 1.5);
  }
  QLinearGradient fill(pill.topLeft(), pill.bottomLeft());
  fill.setColorAt(0, withAlpha(Qt::white, 0.10));
  fill.setColorAt(1, withAlpha(Qt::white, 0.04));
  // A dim glass under the gradient stands in for the blurred content behind it.
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(glassStyleOf(this).scheme.surface, 0.55));
  p.drawRoundedRect(pill, 22, 22);
  p.setBrush(fill);
  p.setPen(QPen(withAlpha(cyan, 0.55), 1.2));
  p.drawRoundedRect(pill, 22, 22);
  // Two 18 px icons leave 64 - 36 = 28, split into three gaps of 9.33: the padlock starts 9.33
  // below the top and the chevron 36.67.
  const double gap = (pill.height() - 36) / 3;
  paintPadlock(p, QRectF(centre.x() - 9, pill.top() + gap, 18, 18), cyan);
  paintChevronUp(p, QRectF(centre.x() - 9, pill.top() + 2 * gap + 18, 18, 18), withAlpha(cyan, 0.85));
}

LockOverlayController::LockOverlayController(QObject* parent) : QObject(parent) {}

// The body belongs to the window, not to the controller, so it would stay on screen if it were not
// removed here.
LockOverlayController::~LockOverlayController() { dispose(); }

// An unchanged state is dropped, so listeners hear only real changes; the body is updated before
// they are told.
void LockOverlayController::_publish(LockHintState state) {
  if (_disposed || state == _state) return;
  _state = state;
  if (_body) _body->setHint(_state);
  Q_EMIT stateChanged(_state);
}

void LockOverlayController::show(const QPointF& anchor, QWidget* context) {
  if (_disposed) return;
  if (_body) {
    _publish(LockHintState{anchor, _state.visible});
    return;
  }
  QWidget* window = context ? context->window() : nullptr;
  if (!window) return;
  _body = new LockOverlayBody(window);
  _publish(LockHintState{anchor, true});
  // Needed when _publish dropped the state as unchanged: if the earlier body went away with its
  // window, _state may still be visible at this same anchor, and the new body would stay hidden.
  _body->setHint(_state);
}

// Visibility is carried over, so this never brings up a hidden hint.
void LockOverlayController::update(std::optional<QPointF> anchor) {
  _publish(LockHintState{anchor.value_or(_state.anchor), _state.visible});
}

void LockOverlayController::hide() {
  // The body paints only from the window's own paint events, never from inside this call.
  delete _body.data();
  _body = nullptr;
  _publish(LockHintState{});
}

void LockOverlayController::dispose() {
  if (_disposed) return;
  // Must come before the flag is set, since _publish ignores everything once _disposed is true and
  // listeners would miss the hidden state.
  hide();
  _disposed = true;
}

}  // namespace tamrix
