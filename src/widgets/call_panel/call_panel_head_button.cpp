/*
 * A transparent button whose text serves as stored state and is not drawn: setName compares
 * against it and copies it to the accessible name, while paintEvent draws just the focus ring.
 */
#include "widgets/call_panel/call_panel_head_button.h"

#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>

namespace tamrix {

namespace {

constexpr double kRadius = 14;

}  // namespace

CallPanelHeadButton::CallPanelHeadButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QStringLiteral("Открыть экран звонка"));
  setAccessibleDescription(QStringLiteral("Открыть экран звонка"));
  GlassKeyActivation::install(this);
}

void CallPanelHeadButton::setName(const QString& name) {
  // The text holds the last name set, so a repeated name changes nothing.
  if (name == text()) return;
  setText(name);
  setAccessibleName(name);
}

void CallPanelHeadButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset holds the ring within the widget.
  GlassFocusRing::paintFor(p, this, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius);
}

}  // namespace tamrix
