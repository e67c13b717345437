/*
 * Covers a window with a modal layer that animates one card in and out and reports a single
 * result. A progress value from 0 to 1 drives everything visible: barrier strength, shadow
 * opacity, and the card's opacity, scale and slide. Opening remembers the focus and runs the
 * progress up; closing gives the focus back, emits the result at once, and then runs the progress
 * down from where it stands before the layer deletes itself. The card, its shadows and the
 * transition are meant to be set before opening.
 */
#include "widgets/glass/surfaces/glass_overlay.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/transition_effect.h"

#include <QApplication>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QPainter>
#include <QPromise>
#include <QVariantAnimation>

#include <algorithm>

namespace tamrix {

GlassOverlay::GlassOverlay(QWidget* window, const QColor& barrier, bool dismissible)
    : QWidget(window),
      _window(window),
      _barrier(barrier),
      _dismissible(dismissible),
      _anim(new QVariantAnimation(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_NoSystemBackground);
  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _setProgress(v.toDouble()); });
  connect(_anim, &QVariantAnimation::finished, this, [this] {
    // The entrance ends with the same signal; only the end of an exit may remove the layer.
    if (!_closing) return;
    hide();
    deleteLater();
  });
  hide();
}

GlassOverlay::~GlassOverlay() {
  // Whoever awaits the result is never left hanging.
  if (!_emitted) {
    _emitted = true;
    // An invalid value stands for no result. `_emitted` is shared with `close()`, so `closed` is
    // emitted at most once.
    Q_EMIT closed(QVariant());
  }
}

void GlassOverlay::setCard(QWidget* card, Placement placement) {
  _card = card;
  _placement = std::move(placement);
  // The layer owns the card from here on; `card` must not be null.
  card->setParent(this);
  // A plain glass panel as the card (a menu, a popover) is drawn opaque over the window.
  if (auto* panel = qobject_cast<GlassContainer*>(card)) panel->setOpaque(true);
  _relayout();
}

void GlassOverlay::setCardShadows(double radius, std::vector<GlassShadow> shadows, const QMargins& frameInset) {
  _shadowRadius = radius;
  _shadows = std::move(shadows);
  _frameInset = frameInset;
  update();
}

void GlassOverlay::open() {
  _relayout();
  // Recorded before the focus moves below, and only when it lies outside the layer, so that
  // closing has somewhere to return to.
  if (QWidget* focus = QApplication::focusWidget(); focus && focus != this && !isAncestorOf(focus))
    _previousFocus = focus;
  show();
  raise();
  const std::vector<QWidget*> stops = _tabStops();
  if (!stops.empty()) {
    stops.front()->setFocus(Qt::TabFocusReason);
  } else if (_card) {
    _card->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
  _anim->stop();
  const int enter = glassStyleOf(this).duration(_transition.enterMs);
  // When the style's duration comes out as zero, the layer jumps straight to its final state
  // without the animation.
  if (enter <= 0) {
    _setProgress(1);
    return;
  }
  _anim->setStartValue(0.0);
  _anim->setEndValue(1.0);
  _anim->setDuration(enter);
  _anim->setEasingCurve(_transition.enterCurve);
  _anim->start();
}

void GlassOverlay::close(const QVariant& result) {
  if (_closing) return;
  // Set before anything is emitted, so a slot that calls `close()` again returns at once.
  _closing = true;
  // Has to come before `hide()`, which would itself move the focus out of the layer.
  _restoreFocus();
  if (!_emitted) {
    _emitted = true;
    Q_EMIT closed(result);
  }
  _anim->stop();
  const int exit = glassStyleOf(this).duration(_transition.exitMs);
  if (exit <= 0 || !isVisible()) {
    hide();
    deleteLater();
    return;
  }
  _anim->setStartValue(_progress);
  _anim->setEndValue(0.0);
  // The exit is shortened to the part that was shown: at progress 0.5, 150 ms becomes 76. The
  // added 1 keeps the duration above zero.
  _anim->setDuration(int(exit * _progress) + 1);
  _anim->setEasingCurve(_transition.exitCurve);
  _anim->start();
}

// Call this before the layer closes, because an earlier `closed` is not remembered. Nothing reads
// `overlay` after the wait, when it may already be deleted.
QCoro::Task<std::optional<QVariant>> GlassOverlay::result(QPointer<GlassOverlay> overlay) {
  if (!overlay) co_return std::nullopt;
  // A direct connection: the answer is taken even when the overlay goes away right after.
  auto promise = std::make_shared<QPromise<QVariant>>();
  promise->start();
  QFuture<QVariant> future = promise->future();
  QObject::connect(overlay.data(), &GlassOverlay::closed, [promise](const QVariant& value) {
    if (promise->future().isFinished()) return;
    promise->addResult(value);
    promise->finish();
  });
  const QVariant value = co_await future;
  if (!value.isValid()) co_return std::nullopt;
  co_return value;
}

void GlassOverlay::_setProgress(double t) {
  _progress = t;
  if (_card) {
    // From a `fromScale` of 0.9, t = 0.5 gives 0.95; with a `slideFraction` of 1, a 300 px card is
    // then still 150 px to the right.
    const double scale = _transition.fromScale + (1 - _transition.fromScale) * t;
    const double slide = _transition.slideFraction * _card->width() * (1 - t);
    TransitionEffect::apply(_card, t, scale, _transition.scaleOrigin, slide);
  }
  update();
}

void GlassOverlay::_relayout() {
  if (_window) setGeometry(_window->rect());
  if (_card && _placement) _card->setGeometry(_placement(size(), _card));
}

std::vector<QWidget*> GlassOverlay::_tabStops() const {
  std::vector<QWidget*> stops;
  if (!_card) return stops;
  // The window's focus chain, in order, restricted to the card's visible, enabled Tab stops.
  for (QWidget* w = _card->nextInFocusChain(); w && w != _card; w = w->nextInFocusChain()) {
    if (!_card->isAncestorOf(w)) continue;
    // Widgets with a focus proxy are left out: focusing one lands on its proxy, and the lookup in
    // `focusNextPrevChild()` would not find it.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(_card) && w->isEnabled() && !w->focusProxy())
      stops.push_back(w);
  }
  return stops;
}

bool GlassOverlay::focusNextPrevChild(bool next) {
  const std::vector<QWidget*> stops = _tabStops();
  // Returning true without moving anything keeps Tab from leaving a card that has no stops.
  if (stops.empty()) return true;
  QWidget* focus = QApplication::focusWidget();
  const auto it = std::find(stops.begin(), stops.end(), focus);
  // If the focus is on none of the stops, forward starts at the first and backward at the last:
  // with three stops, (-1 + 1 + 3) % 3 = 0 and (0 - 1 + 3) % 3 = 2.
  int index = it == stops.end() ? (next ? -1 : 0) : int(it - stops.begin());
  index = (index + (next ? 1 : -1) + int(stops.size())) % int(stops.size());
  stops[size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void GlassOverlay::_restoreFocus() {
  QWidget* focus = QApplication::focusWidget();
  const bool inside = focus && (focus == this || isAncestorOf(focus));
  // Focus that has already moved outside the layer is left where it is.
  if (_previousFocus && inside && _previousFocus->isVisible()) _previousFocus->setFocus(Qt::OtherFocusReason);
}

bool GlassOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Resize) _relayout();
  return QWidget::eventFilter(watched, event);
}

void GlassOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (_barrier.alpha() > 0) {
    QColor c = _barrier;
    c.setAlphaF(float(_barrier.alphaF() * _progress));
    p.fillRect(rect(), c);
  }
  if (_card && !_shadows.empty() && _progress > 0) {
    p.setOpacity(_progress);
    p.setRenderHint(QPainter::Antialiasing);
    paintShadows(p, QRectF(_card->geometry().marginsRemoved(_frameInset)), _shadowRadius, _shadows);
  }
}

void GlassOverlay::mousePressEvent(QMouseEvent* event) {
  // Accepted in every case, so that a press never travels on to the window below.
  event->accept();
  // Presses the card's own widgets leave unhandled bubble up here; only the barrier dismisses.
  if (_card && _card->geometry().contains(event->position().toPoint())) return;
  if (_dismissible) close();
}

void GlassOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape is consumed even when the layer is not dismissible, so the window does not react to
    // it instead.
    event->accept();
    if (_dismissible) close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix
