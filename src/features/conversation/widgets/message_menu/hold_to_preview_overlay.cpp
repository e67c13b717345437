/*
 * Draws the previews listed by `HoldToPreviewState`: the state supplies their ids and progress,
 * the overlay keeps their pictures. A change of the state or a tick of the frame timer runs
 * `_sync`, which matches the pictures to the live ids, shows or hides the widget and asks for a
 * repaint. `setNextContent` has to be called before the state announces the new preview, because
 * `_sync` hands the waiting content to the first id it does not know yet.
 */
#include "features/conversation/widgets/message_menu/hold_to_preview_overlay.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace tamrix {

HoldToPreviewOverlay::HoldToPreviewOverlay(QWidget* window, HoldToPreviewState& state, Clock& clock)
    : QWidget(window), _state(&state), _clock(clock), _frame(clock.createTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("hold_to_preview_overlay"));
  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  // Single shot: `_sync` starts it again only while a preview still moves, so no ticks run once
  // the picture stands still.
  _frame->setSingleShot(true);
  connect(_frame, &ClockTimer::timeout, this, &HoldToPreviewOverlay::_sync);
  connect(&state, &HoldToPreviewState::changed, this, &HoldToPreviewOverlay::_sync);
  hide();
}

QRectF HoldToPreviewOverlay::previewRect(const QSizeF& natural, double t) const {
  const QSizeF fitted = HoldToPreviewState::fit(natural, QSizeF(size()));
  // Grows from 0.85 at t = 0 to the full fitted size at t = 1. A fitted 400 × 200 at t = 0.5 is
  // drawn 370 × 185, at (315, 307.5) in a 1000 × 800 window.
  const double scale = 0.85 + 0.15 * t;
  const QSizeF drawn(fitted.width() * scale, fitted.height() * scale);
  return QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
}

QRectF HoldToPreviewOverlay::shownPreviewRect() const {
  if (!_state) return {};
  for (const HoldToPreviewState::Preview& p : _state->previews()) {
    // A fading preview is passed over, so the one opened during that fade is measured.
    if (p.closing) continue;
    const auto it = _contents.constFind(p.id);
    if (it == _contents.constEnd()) return {};
    return previewRect(QSizeF(it->picture.deviceIndependentSize()), p.progress);
  }
  return {};
}

void HoldToPreviewOverlay::_sync() {
  const auto previews = _state ? _state->previews() : std::vector<HoldToPreviewState::Preview>{};
  // A new preview takes the content given for it; gone ones let theirs go.
  // The content given for the next preview waits for it, through another one's fade too.
  for (const HoldToPreviewState::Preview& p : previews) {
    if (_contents.contains(p.id)) continue;
    // Without waiting content the id still gets an empty entry, so content given later goes to a
    // later preview and not to this one.
    _contents.insert(p.id, _next.value_or(Content{}));
    _next.reset();
  }
  for (auto it = _contents.begin(); it != _contents.end();) {
    const int id = it.key();
    if (std::none_of(previews.begin(), previews.end(), [id](const auto& p) { return p.id == id; })) {
      it = _contents.erase(it);
    } else {
      ++it;
    }
  }
  if (previews.empty()) {
    _frame->stop();
    hide();
    return;
  }
  if (!isVisible()) {
    show();
    raise();
  }
  update();
  const bool moving =
      std::any_of(previews.begin(), previews.end(), [](const auto& p) { return p.closing || p.progress < 1; });
  if (moving && !_frame->isActive()) _frame->start(kFrame);
}

bool HoldToPreviewOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void HoldToPreviewOverlay::paintEvent(QPaintEvent*) {
  if (!_state) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const HoldToPreviewState::Preview& preview : _state->previews()) {
    const double t = preview.progress;
    // Dimming comes before the picture lookup, so a preview without a picture still darkens the
    // window.
    p.fillRect(rect(), withAlpha(Qt::black, 0.55 * t));
    const auto it = _contents.constFind(preview.id);
    if (it == _contents.constEnd() || it->picture.isNull()) continue;
    const QRectF box = previewRect(QSizeF(it->picture.deviceIndependentSize()), t);
    p.save();
    p.setOpacity(t);
    p.setClipPath(roundedPath(box, 16));
    p.drawImage(box, it->picture);
    p.restore();
  }
}

}  // namespace tamrix
