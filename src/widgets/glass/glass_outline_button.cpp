/*
 * Paints an outlined pill with centred text and runs a stored callback when it is clicked. The
 * size hint adds 8 px below the pill and painting leaves the same 8 px free, so the two must
 * change together. Style is read again at each paint and size query rather than stored.
 */
#include "widgets/glass/glass_outline_button.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tamrix {

GlassOutlineButton::GlassOutlineButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), _onPressed(std::move(onPressed)) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  // Decided once, from whether a callback was given: an empty one leaves the button disabled.
  setEnabled(bool(_onPressed));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!_onPressed) return;
    // An exception must not leave a slot and unwind through Qt's event loop, so one derived from
    // std::exception ends here as a log entry.
    try {
      _onPressed();
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ GlassOutlineButton: action failed"), QString::fromUtf8(e.what()));
    }
  });
  GlassKeyActivation::install(this);
}

// At scale 1 the height is 44 + 8 = 52; at 1.25 it is 55 + 8 = 63, as the 8 is not scaled.
QSize GlassOutlineButton::sizeHint() const {
  const GlassStyle& s = glassStyleOf(this);
  const QFont f = glassFont(s, 14, 500);
  // The interface's button scale sizes the pill and its padding; the label keeps its size.
  return QSize(int(std::ceil(QFontMetricsF(f).horizontalAdvance(text()) + 40 * s.buttonScale)),
               int(std::lround(44 * s.buttonScale)) + 8);
}

void GlassOutlineButton::changeEvent(QEvent* event) {
  // The hint depends on the style's font and button scale, so the layout has to ask for it again.
  if (event->type() == QEvent::StyleChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

void GlassOutlineButton::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half the 1 px pen, so the outline fills whole pixels and is not cut at the widget's
  // edge.
  const QRectF pill = QRectF(0, 0, width(), height() - 8).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(withAlpha(s.accent, 0.4), 1));
  p.setBrush(underMouse() && isEnabled() ? withAlpha(s.accent, 0.06) : QColor(Qt::transparent));
  p.drawPath(roundedPath(pill, 14));
  p.setFont(glassFont(s, 14, 500));
  p.setPen(s.dark ? withAlpha(Qt::white, 0.7) : withAlpha(Qt::black, 0.87));
  p.drawText(pill, Qt::AlignCenter, text());
  GlassFocusRing::paintFor(p, this, QRectF(0, 0, width(), height() - 8), 14);
}

}  // namespace tamrix
