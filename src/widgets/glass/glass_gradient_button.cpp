/*
 * Paints a gradient pill with an icon and a label over QAbstractButton's click handling. The
 * stored action decides whether the button is enabled and how it looks, and it runs from the
 * `clicked` signal. While loading, an endless animation supplies the phase of a spinner drawn in
 * the icon's place. `sizeHint` and `paintEvent` share the label font and the 8 px strip under the
 * pill, so these have to change together.
 */
#include "widgets/glass/glass_gradient_button.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_spinner.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tamrix {

GlassGradientButton::GlassGradientButton(GlassIcon icon, const QString& label, std::function<void()> onPressed,
                                         QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _spin(new QVariantAnimation(this)) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onPressed));
  _spin->setStartValue(0.0);
  _spin->setEndValue(1.0);
  _spin->setDuration(900);
  // A loop count of -1 repeats until `stop`, so the phase runs from 0 to 1 every 900 ms while
  // loading lasts.
  _spin->setLoopCount(-1);
  connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _spinPhase = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!canPress()) return;
    // Qt does not support exceptions leaving a slot, so a failing action ends in the log.
    try {
      _onPressed();
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ GlassGradientButton: action failed"), QString::fromUtf8(e.what()));
    }
  });
  GlassKeyActivation::install(this);
}

void GlassGradientButton::setAction(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  // Enabled follows the action, so a separate `setEnabled` is overwritten by the next call here.
  setEnabled(bool(_onPressed));
  update();
}

void GlassGradientButton::setGradientColors(std::vector<QColor> colors) {
  _gradient = std::move(colors);
  update();
}

void GlassGradientButton::setLoading(bool loading) {
  _loading = loading;
  if (loading) {
    _spin->start();
  } else {
    _spin->stop();
  }
  update();
}

std::vector<QColor> GlassGradientButton::_colors() const {
  // Fewer than two colours fall back to the style's pair; the painting divides by the count less
  // one.
  if (_gradient.size() >= 2) return _gradient;
  const GlassStyle& s = glassStyleOf(this);
  return {s.accent, s.accentViolet};
}

// At button scale 1 a label 60 wide gives 70 + 60 = 130 by 44 + 8 = 52.
QSize GlassGradientButton::sizeHint() const {
  const GlassStyle& s = glassStyleOf(this);
  const QFont f = glassFont(s, 14, 600);
  // The interface's button scale sizes the pill, its padding and the icon; the label keeps its size.
  const double w = (20 + 10 + 40) * s.buttonScale + QFontMetricsF(f).horizontalAdvance(text());
  // Room under the pill for its shadow.
  return QSize(int(std::ceil(w)), int(std::lround(44 * s.buttonScale)) + 8);
}

void GlassGradientButton::changeEvent(QEvent* event) {
  // Font and button scale come from the style, so the layout has to ask for the size again.
  if (event->type() == QEvent::StyleChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

void GlassGradientButton::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill(0, 0, width(), height() - 8);
  auto colors = _colors();
  const bool active = bool(_onPressed);
  if (!active) {
    for (auto& c : colors) c = withAlpha(c, 0.4);
  } else {
    // The shadow takes the first gradient colour and is painted before the pill, so that it lies
    // beneath; a button without an action has none.
    paintShadows(p, pill, 14, {{withAlpha(colors.front(), 0.35), {0, 4}, 12}});
  }
  QLinearGradient g(pill.topLeft(), pill.topRight());
  // Stops are spread evenly: three colours sit at 0, 0.5 and 1.
  for (size_t i = 0; i < colors.size(); ++i) g.setColorAt(double(i) / double(colors.size() - 1), colors[i]);
  p.fillPath(roundedPath(pill, 14), g);
  const QFont font = glassFont(s, 14, 600);
  const double content = 20 + 10 + QFontMetricsF(font).horizontalAdvance(text());
  // Icon, gap and label are centred together but start no closer than 20 to the left edge: at
  // width 200 a label of 100 makes 130 and starts at 35.
  double x = std::max(20.0, (width() - content) / 2);
  const double cy = pill.center().y();
  if (_loading) {
    // The 18 px spinner is centred in the icon's 20 px box, and the label does not move when
    // loading toggles.
    paintGlassSpinner(p, QRectF(x + 1, cy - 9, 18, 18), Qt::white, 2, _spinPhase);
  } else {
    paintGlassIcon(p, _icon, QRectF(x, cy - 10, 20, 20), Qt::white);
  }
  x += 30;
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(x, pill.top(), width() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  GlassFocusRing::paintFor(p, this, pill, 14);
}

}  // namespace tamrix
