#include "features/conversation/widgets/message_menu/emoji_explosion_overlay.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "platform/desktop/haptic_feedback.h"

#include <QEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace tamrix {

EmojiExplosionOverlay* EmojiExplosionOverlay::showInOverlay(const QString& emoji, const QPointF& origin,
                                                            QWidget* window, Clock& clock,
                                                            std::function<double()> uniform) {
  if (!window) return nullptr;
  platform::HapticFeedback::lightImpact();
  if (!uniform) uniform = [] { return QRandomGenerator::global()->generateDouble(); };
  return new EmojiExplosionOverlay(emoji, origin, window->window(), clock, EmojiBurst::particles(uniform));
}

EmojiExplosionOverlay::EmojiExplosionOverlay(const QString& emoji, const QPointF& origin, QWidget* window, Clock& clock,
                                             std::vector<EmojiBurst::Particle> particles)
    : QWidget(window),
      _emoji(emoji),
      _origin(origin),
      _clock(clock),
      _particles(std::move(particles)),
      _startMs(clock.monotonicMs()),
      _frame(clock.createTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(window->rect());
  window->installEventFilter(this);
  _frame->setSingleShot(true);
  connect(_frame, &ClockTimer::timeout, this, &EmojiExplosionOverlay::_tick);
  _frame->start(kFrame);
  show();
  raise();
}

double EmojiExplosionOverlay::value() const {
  return std::clamp(double(_clock.monotonicMs() - _startMs) / EmojiBurst::kDurationMs, 0.0, 1.0);
}

std::vector<EmojiBurst::Frame> EmojiExplosionOverlay::frames() const {
  std::vector<EmojiBurst::Frame> out;
  const double v = value();
  for (const EmojiBurst::Particle& particle : _particles) out.push_back(EmojiBurst::frame(particle, v, _origin));
  return out;
}

void EmojiExplosionOverlay::_tick() {
  update();
  const int64_t left = EmojiBurst::kDurationMs - (_clock.monotonicMs() - _startMs);
  if (left > 0) {
    _frame->start(std::min(kFrame, std::chrono::milliseconds(left)));
    return;
  }
  // The animation is over: the burst takes itself out of the layer.
  _finished = true;
  hide();
  Q_EMIT completed();
  deleteLater();
}

bool EmojiExplosionOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void EmojiExplosionOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const GlassStyle& style = glassStyleOf(this);
  p.setFont(glassFont(style, EmojiBurst::kGlyphPx));
  p.setPen(style.scheme.onSurface);
  const double half = EmojiBurst::kGlyphPx / 2;
  for (const EmojiBurst::Frame& f : frames()) {
    if (!f.drawn || f.opacity <= 0 || f.scale <= 0) continue;
    p.save();
    p.setOpacity(f.opacity);
    // Scaled, then turned about the glyph's centre.
    p.translate(f.topLeft + QPointF(half, half));
    p.rotate(f.rotation * 180 / M_PI);
    p.scale(f.scale, f.scale);
    p.drawText(QRectF(-half, -half, 2 * half, 2 * half), Qt::AlignCenter, _emoji);
    p.restore();
  }
}

}  // namespace tamrix
