/*
 * Holds a list widget inside a margin and paints the rounded frame behind it.
 */
#include "widgets/glass/surfaces/anchored_menu_frame.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

AnchoredMenuFrame::AnchoredMenuFrame(QWidget* list) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(list);
}

void AnchoredMenuFrame::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(withAlpha(style.accent, 0.35), 1));
  p.setBrush(style.scheme.surface);
  // The half pixel inset keeps the 1 px outline from being clipped at the widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

}  // namespace tamrix
