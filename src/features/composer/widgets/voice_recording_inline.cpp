/*
 * Shows a running recording as one painted row driven by the last RecorderState handed in and two
 * animations. setState stores the state and, when the cancel intent flips, sends _cancelMix
 * towards 0 or 1, while the looping blink writes _dot. Both animation callbacks just store a value
 * and ask for a repaint; paintEvent reads those values back together with the time and hint texts.
 * The blink is tied to visibility: showEvent starts it and hideEvent stops it.
 */
#include "features/composer/widgets/voice_recording_inline.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace tamrix {
namespace {

// Blends channel by channel, alpha included: t = 0 gives a, t = 1 gives b, and alphas 0.84 and 1
// at t = 0.5 give 0.92. t is not clamped here, so callers keep it within 0..1.
QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

QString VoiceRecordingInline::formatTime(std::chrono::milliseconds duration) {
  // Negative durations count as zero. 65432 ms gives 1 minute, 65 % 60 = 5 seconds and 432 / 10 =
  // 43 hundredths. Fractions are cut, not rounded, and minutes never roll over into hours: 3600000
  // ms reads "60:00,00".
  const int64_t ms = std::max<int64_t>(0, duration.count());
  const int64_t minutes = ms / 60000;
  const int64_t seconds = (ms / 1000) % 60;
  const int64_t hundredths = (ms % 1000) / 10;
  return QStringLiteral("%1:%2,%3")
      .arg(minutes)
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(hundredths, 2, 10, QLatin1Char('0'));
}

VoiceRecordingInline::VoiceRecordingInline(QString hint, QString cancelHint, QWidget* parent)
    : QWidget(parent), _hint(std::move(hint)), _cancelHint(std::move(cancelHint)) {
  setObjectName(QStringLiteral("voice_recording_inline"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Запись голосового сообщения"));
  _blink = new QVariantAnimation(this);
  // One loop covers the fade down and back up, 1400 ms in total; equal first and last key values
  // let it repeat without a jump.
  _blink->setDuration(2 * kBlinkMs);
  _blink->setKeyValueAt(0, 1.0);
  _blink->setKeyValueAt(0.5, 0.25);
  _blink->setKeyValueAt(1, 1.0);
  _blink->setLoopCount(-1);
  connect(_blink, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _dot = value.toDouble();
    update();
  });
  _style = new QVariantAnimation(this);
  _style->setDuration(kStyleMs);
  connect(_style, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _cancelMix = value.toDouble();
    update();
  });
}

bool VoiceRecordingInline::isBlinking() const { return _blink->state() == QAbstractAnimation::Running; }

void VoiceRecordingInline::setState(const RecorderState& state) {
  // Must be compared before _state is overwritten, otherwise the flip would go unnoticed and the
  // hint would keep its old colour.
  const bool intentChanged = state.cancelIntent != _state.cancelIntent;
  _state = state;
  setAccessibleDescription(timeText() + QStringLiteral(", ") + hintText());
  if (intentChanged) {
    const double target = _state.cancelIntent ? 1.0 : 0.0;
    _style->stop();
    // With reduced animations or while hidden, the look jumps straight to its target instead of
    // fading.
    if (glassStyleOf(this).effectiveReduceAnimations() || !isVisible()) {
      _cancelMix = target;
    } else {
      // Starting from the current mix keeps a reversal smooth: an intent withdrawn at 0.4 fades
      // from 0.4 back to 0, not from 1.
      _style->setStartValue(_cancelMix);
      _style->setEndValue(target);
      _style->start();
    }
  }
  update();
}

// Switches at once with the intent, unlike the hint, whose colour fades through _cancelMix.
QColor VoiceRecordingInline::timeColour() const {
  return _state.cancelIntent ? glassStyleOf(this).scheme.error : FixedColors::accentCyan();
}

QColor VoiceRecordingInline::hintColour() const {
  const GlassStyle& style = glassStyleOf(this);
  const QColor variant = style.scheme.onSurfaceVariant.isValid() ? style.scheme.onSurfaceVariant : style.scheme.onSurface;
  return mix(withAlpha(variant, 0.84), style.scheme.error, _cancelMix);
}

void VoiceRecordingInline::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!glassStyleOf(this).effectiveReduceAnimations() && !isBlinking()) _blink->start();
}

void VoiceRecordingInline::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _blink->stop();
  _style->stop();
  // Back to full opacity, so the dot is solid on the next show even if reduced animations then
  // keep the blink from starting.
  _dot = 1.0;
}

void VoiceRecordingInline::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At the 320 by 44 size hint this is x 8..312, y 8..36: the dot is centred at (13, 22) and the
  // time starts at x = 26.
  const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8);
  const double cy = area.center().y();
  // The dot, its glow a wider disc of the same colour.
  const QColor red = style.scheme.error;
  painter.setPen(Qt::NoPen);
  painter.setOpacity(_dot);
  painter.setBrush(withAlpha(red, 0.6 * 0.35));
  painter.drawEllipse(QPointF(area.left() + 5, cy), 8, 8);
  painter.setBrush(red);
  painter.drawEllipse(QPointF(area.left() + 5, cy), 5, 5);
  // Without this reset the texts below would blink along with the dot.
  painter.setOpacity(1);
  QFont timeFont = font();
  timeFont.setPixelSize(14);
  timeFont.setWeight(QFont::Bold);
  painter.setFont(timeFont);
  painter.setPen(timeColour());
  const QString time = timeText();
  const double timeLeft = area.left() + 10 + 8;
  const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
  painter.drawText(QRectF(timeLeft, area.top(), timeWidth + 2, area.height()), Qt::AlignLeft | Qt::AlignVCenter, time);
  QFont hintFont = font();
  hintFont.setPixelSize(12);
  hintFont.setWeight(_state.cancelIntent ? QFont::DemiBold : QFont::Medium);
  painter.setFont(hintFont);
  painter.setPen(hintColour());
  // The hint gets what the time leaves after a 12 pixel gap, so it is elided sooner as the time
  // text grows wider.
  const QRectF hintBox(timeLeft + timeWidth + 12, area.top(), area.right() - (timeLeft + timeWidth + 12), area.height());
  painter.drawText(hintBox, Qt::AlignRight | Qt::AlignVCenter,
                   QFontMetricsF(hintFont).elidedText(hintText(), Qt::ElideRight, hintBox.width()));
}

}  // namespace tamrix
