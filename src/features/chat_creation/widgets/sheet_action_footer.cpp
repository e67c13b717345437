/*
 * Paints a two-button footer by hand and turns left-button releases into signals. Painting,
 * hit-testing and the PaintedControl descriptions share the geometry of cancelRect() and
 * submitRect(), so the area drawn is the area that reacts. Releases go through
 * activatePaintedControl(), which checks the busy and can-submit flags before it emits; the
 * setters change those flags and schedule a repaint.
 */
#include "features/chat_creation/widgets/sheet_action_footer.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {
namespace {

const QColor kActionFooterAccent = FixedColors::accentCyan();
const QColor kActionFooterViolet = FixedColors::accentViolet();

}  // namespace

SheetActionFooter::SheetActionFooter(QString actionLabel, double inertOpacity, QWidget* parent)
    : QWidget(parent), _label(std::move(actionLabel)), _inertOpacity(inertOpacity) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(64);
}

void SheetActionFooter::setCanSubmit(bool canSubmit) {
  if (canSubmit == _canSubmit) return;
  _canSubmit = canSubmit;
  update();
}

void SheetActionFooter::setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  update();
}

// Takes off 16 px at either side and the 12 px gap, then halves the rest: at width 360 that is
// (360 - 32 - 12) / 2 = 158, so cancel spans x 16 to 174 and submit 186 to 344. Below 44 px the
// width stops at zero instead of going negative.
QRectF SheetActionFooter::cancelRect() const {
  const double w = std::max(0.0, (width() - 32 - 12) / 2.0);
  return QRectF(16, 8, w, 48);
}

QRectF SheetActionFooter::submitRect() const { return cancelRect().translated(cancelRect().width() + 12, 0); }

void SheetActionFooter::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF cancel = cancelRect();
  p.setOpacity(_busy ? 0.55 : 1.0);
  paintListGlassPanel(p, cancel, s.buttonRadius, 0.15, s);
  p.setFont(glassFont(s, 15, 600));
  p.setPen(s.scheme.onSurface);
  p.drawText(cancel, Qt::AlignCenter, QStringLiteral("Отмена"));
  const QRectF submit = submitRect();
  // Busy counts as full opacity too, so the spinner is not drawn on a faded button when _canSubmit
  // is false.
  p.setOpacity(_canSubmit || _busy ? 1.0 : _inertOpacity);
  p.setPen(Qt::NoPen);
  p.setBrush(horizontalGradient(submit, kActionFooterAccent, kActionFooterViolet));
  p.drawRoundedRect(submit, s.buttonRadius, s.buttonRadius);
  if (_busy) {
    const QRectF ring(submit.center() - QPointF(9, 9), QSizeF(18, 18));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise when positive: this one starts
    // at 12 o'clock and runs 270 degrees clockwise to 9 o'clock.
    p.drawArc(ring, 90 * 16, -270 * 16);
  } else {
    p.setFont(glassFont(s, 15, 700));
    p.setPen(Qt::white);
    p.drawText(submit, Qt::AlignCenter, _label);
  }
}

void SheetActionFooter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (cancelRect().contains(event->position()))
    activatePaintedControl(0);
  else if (submitRect().contains(event->position()))
    activatePaintedControl(1);
}

PaintedControl SheetActionFooter::paintedControl(int index) const {
  PaintedControl c;
  c.name = index == 0 ? QStringLiteral("Отмена") : _label;
  c.rect = index == 0 ? cancelRect() : submitRect();
  c.enabled = index == 0 ? !_busy : _canSubmit && !_busy;
  c.radius = glassStyleOf(this).buttonRadius;
  return c;
}

void SheetActionFooter::activatePaintedControl(int index) {
  if (index == 0) {
    if (!_busy) Q_EMIT cancelled();
  } else if (_canSubmit && !_busy) {
    Q_EMIT submitted();
  }
}

}  // namespace tamrix
