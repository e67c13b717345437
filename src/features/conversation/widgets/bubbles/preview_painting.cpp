/*
 * Shared drawing helpers for inline previews: a panel, a small spinner and a document icon. Each
 * one saves the painter, turns antialiasing on, draws from the given box alone and restores the
 * painter, so calls can come in any order.
 */
#include "features/conversation/widgets/bubbles/preview_painting.h"

#include "design/glass_style.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

void PreviewPainting::paintPanel(QPainter& painter, const QRectF& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A 1-point pen is centred on its path; the half-point inset keeps the whole border inside the
  // box.
  const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(Qt::white, 0.08), 1));
  painter.setBrush(withAlpha(Qt::black, 0.22));
  painter.drawRoundedRect(inner, kPanelRadius, kPanelRadius);
  painter.restore();
}

void PreviewPainting::paintSmallSpinner(QPainter& painter, const QRectF& box, double phase) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The size is fixed: a box smaller than 16 points is overdrawn, not fitted.
  const QRectF spinner(box.center().x() - 8, box.center().y() - 8, 16, 16);
  paintGlassSpinner(painter, spinner, withAlpha(Qt::white, 0.54), 2, phase);
  painter.restore();
}

void PreviewPainting::paintDocumentIcon(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The height is capped at 1.25 box widths so that the page fits narrow boxes: 40 × 40 gives a
  // page of 31.2 × 40, while 20 × 40 gives 19.5 × 25.
  const double h = std::min(box.height(), box.width() * 1.25);
  const double w = h * 0.78;
  const QRectF page(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
  const double fold = w * 0.32;
  const double stroke = std::max(1.0, h / 16);
  QPainterPath outline;
  outline.moveTo(page.topLeft());
  outline.lineTo(page.right() - fold, page.top());
  outline.lineTo(page.right(), page.top() + fold);
  outline.lineTo(page.bottomRight());
  outline.lineTo(page.bottomLeft());
  outline.closeSubpath();
  painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  painter.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
  painter.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
  for (int i = 0; i < 3; ++i) {
    // The lines sit at 45, 60 and 75 % of the page height; the last one stops 40 % short of the
    // right edge, like the end of a paragraph.
    const double y = page.top() + h * (0.45 + 0.15 * i);
    painter.drawLine(QPointF(page.left() + w * 0.22, y), QPointF(page.right() - w * (i == 2 ? 0.4 : 0.22), y));
  }
  painter.restore();
}

}  // namespace tamrix
