/*
 * Draws a pill button whose look is worked out from clock readings, not from stored animation
 * values. setCount and the constructor note when a pulse or bounce began, a repeating ticker asks
 * for repaints, and paintEvent turns the current time into a scale, a glow and a badge size. An
 * unset start time means that the effect is at rest, and _tick stops the ticker once both are
 * unset. _count is the newest number, while _displayedCount is the one the badge draws until _tick
 * ends the bounce.
 */
#include "features/conversation/widgets/pulsing_scroll_button.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {

namespace {

// The cubic halves meet in the middle: at t = 0.5 both formulas give 0.5.
double easeInOut(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }
double easeOut(double t) { return 1 - (1 - t) * (1 - t); }
// Swings past 1 and settles there. The early returns pin the ends, since the formula itself would
// still give about 1.001 at t = 1.
double elasticOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const double period = 0.4;
  return std::pow(2, -10 * t) * std::sin((t - period / 4) * (2 * std::numbers::pi) / period) + 1;
}
// Two equal steps a → b → a, each eased in and out.
double twoStep(double t, double a, double b) {
  return t < 0.5 ? a + (b - a) * easeInOut(t / 0.5) : b + (a - b) * easeInOut((t - 0.5) / 0.5);
}

void drawArrow(QPainter& painter, const QRectF& box) {
  QPen pen(Qt::white, 2);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  const double cx = box.center().x();
  painter.drawLine(QPointF(cx, box.top() + 4), QPointF(cx, box.bottom() - 4));
  painter.drawLine(QPointF(cx - 5, box.bottom() - 9), QPointF(cx, box.bottom() - 4));
  painter.drawLine(QPointF(cx + 5, box.bottom() - 9), QPointF(cx, box.bottom() - 4));
}

}  // namespace

// A count given at construction pulses at once but does not bounce, as the badge already shows it.
PulsingScrollButton::PulsingScrollButton(Clock& clock, int count, QWidget* parent)
    : QWidget(parent), _clock(clock), _count(count), _displayedCount(count) {
  if (count > 0) {
    _pulseStart = _clock.monotonicMs();
    _ensureTicker();
  }
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
  setObjectName(QStringLiteral("scroll_to_bottom"));
}

// Picks the Russian plural form. 11 to 19 must be tested before the last digit: 11 takes
// "сообщений", though 21 takes "сообщение" and 22 "сообщения".
QString PulsingScrollButton::wordFor(int count) {
  const int n = std::abs(count);
  const int hundred = n % 100;
  if (hundred >= 11 && hundred <= 19) return QStringLiteral("сообщений");
  switch (n % 10) {
    case 1:
      return QStringLiteral("сообщение");
    case 2:
    case 3:
    case 4:
      return QStringLiteral("сообщения");
    default:
      return QStringLiteral("сообщений");
  }
}

QString PulsingScrollButton::badgeText(int count) {
  return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

void PulsingScrollButton::setCount(int count) {
  // Setting the same count again must not restart a bounce under way.
  if (count == _count) return;
  _count = count;
  // The badge bounces with the number it shows and takes the new one when the bounce ends; a
  // newer change restarts the run.
  _bounceStart = _clock.monotonicMs();
  // A pulse already running keeps its start time when the count goes from 3 to 4, so its phase
  // does not jump.
  if (_count < 1) {
    _pulseStart.reset();
  } else if (!_pulseStart) {
    _pulseStart = _clock.monotonicMs();
  }
  // Needed even when the count falls to 0: the pulse is over, but the bounce still has to run to
  // its end.
  _ensureTicker();
  updateGeometry();
  update();
}

void PulsingScrollButton::setPlain(bool plain) {
  if (plain == _plain) return;
  _plain = plain;
  updateGeometry();
  update();
}

// The remainder repeats the pulse every 1500 ms: 375 ms in, t is 0.25 and the scale 1.025; at 750
// ms it peaks at 1.05.
double PulsingScrollButton::scaleAt(int64_t nowMs) const {
  if (!_pulseStart) return 1.0;
  const double t = double((nowMs - *_pulseStart) % kPulseMs) / kPulseMs;
  return twoStep(t, 1.0, 1.05);
}

double PulsingScrollButton::glowAt(int64_t nowMs) const {
  if (!_pulseStart) return 0.4;
  const double t = double((nowMs - *_pulseStart) % kPulseMs) / kPulseMs;
  return twoStep(t, 0.4, 0.7);
}

// The first third (100 ms) grows the number to 1.3, the rest lets it spring back to 1. The factors
// 3 and 1.5 stretch each part to 0..1: 50 ms in, easeOut(0.5) is 0.75 and the scale 1.225.
double PulsingScrollButton::bounceAt(int64_t nowMs) const {
  if (!_bounceStart) return 1.0;
  const double t = std::clamp(double(nowMs - *_bounceStart) / kBounceMs, 0.0, 1.0);
  if (t < 1.0 / 3) return 1.0 + 0.3 * easeOut(t * 3);
  return 1.3 - 0.3 * elasticOut((t - 1.0 / 3) * 1.5);
}

void PulsingScrollButton::_ensureTicker() {
  if (!_ticker) {
    _ticker = _clock.createTimer(this);
    _ticker->setSingleShot(false);
    connect(_ticker, &ClockTimer::timeout, this, &PulsingScrollButton::_tick);
  }
  // A running ticker is left alone, so frequent count changes do not keep putting off its next
  // tick.
  if (!_ticker->isActive() && (_pulseStart || _bounceStart)) _ticker->start(std::chrono::milliseconds(kTickMs));
}

void PulsingScrollButton::_tick() {
  const int64_t now = _clock.monotonicMs();
  // Takes _count as it is now, so several changes during one bounce end at the latest number. This
  // comes before the stop test below, so that the tick that ends the bounce can also stop the
  // ticker.
  if (_bounceStart && now - *_bounceStart >= kBounceMs) {
    _bounceStart.reset();
    _displayedCount = _count;
  }
  if (!_pulseStart && !_bounceStart && _ticker) _ticker->stop();
  update();
}

QSize PulsingScrollButton::sizeHint() const {
  QFont font;
  font.setPixelSize(13);
  const QFontMetrics metrics(font);
  const QString word =
      showsCount() ? badgeText(_displayedCount) + QStringLiteral("  ") + wordFor(_count) : QStringLiteral("Вниз");
  // The height is a 40 px pill plus the 6 px above and 10 px below that paintEvent leaves for the
  // glow.
  return QSize(20 + 4 + metrics.horizontalAdvance(word) + 8 + 32, 40 + 16);
}

void PulsingScrollButton::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  const int64_t now = _clock.monotonicMs();
  QPainter painter(this);
  // Kept as a layer while it rests: the button lies over the message list, which repaints it
  // with every frame of its scroll.
  const double scale = scaleAt(now);
  const double glow = glowAt(now);
  const double bounce = bounceAt(now);
  // The key has to hold every value the drawing below depends on; something new drawn there that
  // can change needs a place in it.
  const QString key = layerKey(glassStyleRevisionOf(this), scale, glow, bounce, showsCount(), _displayedCount, _count,
                               size());
  _layer.paintWidget(painter, *this, key, [&](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(8, 6, -8, -10);
    // Moving the centre to the origin and back makes the pill grow about its middle and not its
    // corner.
    layer.translate(pill.center());
    layer.scale(scale, scale);
    layer.translate(-pill.center());
    // The glow: the primary colour under the pill, 2 px down.
    QColor glowColour = style.scheme.primary;
    glowColour.setAlphaF(float(glow * 0.5));
    layer.setPen(Qt::NoPen);
    layer.setBrush(glowColour);
    layer.drawRoundedRect(pill.adjusted(-2, 0, 2, 4), 22, 22);
    QLinearGradient fill(pill.topLeft(), pill.bottomRight());
    QColor end = style.scheme.primary;
    end.setAlphaF(0.9f);
    fill.setColorAt(0, style.scheme.primary);
    fill.setColorAt(1, end);
    layer.setBrush(fill);
    layer.drawRoundedRect(pill, 20, 20);

    QFont font = layer.font();
    font.setPixelSize(13);
    layer.setFont(font);
    double x = pill.left() + 14;
    drawArrow(layer, QRectF(x, pill.center().y() - 10, 20, 20));
    x += 24;
    layer.setPen(Qt::white);
    if (showsCount()) {
      QFont badge = font;
      badge.setPixelSize(14);
      badge.setWeight(QFont::Bold);
      const QString number = badgeText(_displayedCount);
      const double width = QFontMetricsF(badge).horizontalAdvance(number);
      // The saved state keeps the bounce and the bold font to the number alone. The word after it
      // is placed by the unscaled width, so it stays still while the number bounces.
      layer.save();
      const QPointF centre(x + width / 2, pill.center().y());
      layer.translate(centre);
      layer.scale(bounce, bounce);
      layer.translate(-centre);
      layer.setFont(badge);
      layer.drawText(QRectF(x, pill.top(), width + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, number);
      layer.restore();
      x += width + 4;
      layer.drawText(QRectF(x, pill.top(), pill.right() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     wordFor(_count));
    } else {
      layer.drawText(QRectF(x, pill.top(), pill.right() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Вниз"));
    }
  });
}

void PulsingScrollButton::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the button gives no tap.
  if (rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

}  // namespace tamrix
