/*
 * Shows a summary of the shared payload, a short excerpt of its text and a close button, over a
 * panel and icon painted by hand. Texts and button are child widgets in a layout, while the
 * background and the round icon come from paintEvent, so the layout margins and the painted
 * coordinates must be changed together. Closing just emits a signal; the owner ends the share.
 */
#include "features/chat_creation/widgets/share_preview_card.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/share_target_sheet_state.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

// Falls back to a general phrase when the payload yields no summary, so the line is not blank.
QString SharePreviewCard::summaryOf(const SharePayload& payload) {
  const QString summary = ShareTargetSheetState::payloadSummary(payload);
  return summary.isEmpty() ? QStringLiteral("Подготовлен контент") : summary;
}

SharePreviewCard::SharePreviewCard(const SharePayload& payload, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The left margin of 70 reserves room for the circle drawn in paintEvent: 16 to its edge, 42 for
  // its width and 12 of gap before the texts.
  row->setContentsMargins(16 + 42 + 12, 16, 16, 16);
  row->setSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(
      new GlassText(QStringLiteral("Режим отправки"), 15, 700, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  column->addWidget(new GlassText(summaryOf(payload), 13, 400, [](const GlassStyle& s) {
    QColor c = s.scheme.onSurface;
    c.setAlphaF(0.65);
    return c;
  }));
  // hasText() guards the dereference of the optional text below.
  if (payload.hasText()) {
    auto* text =
        new GlassText(payload.text->trimmed(), 13, 400, [](const GlassStyle& s) { return s.scheme.onSurface; });
    text->setMaxLines(3);
    column->addSpacing(4);
    column->addWidget(text);
  }
  row->addLayout(column, 1);
  auto* close =
      new HeaderIconAction(GlassIcon::close, QStringLiteral("Отменить"), [this] { Q_EMIT cancelRequested(); });
  row->addWidget(close, 0, Qt::AlignTop);
}

void SharePreviewCard::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the panel's edge inside the widget: at a width of 300 it runs from
  // 0.5 to 299.5.
  paintListGlassPanel(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 0.14, s);
  const QRectF circle(16, 16, 42, 42);
  p.setPen(Qt::NoPen);
  p.setBrush(horizontalGradient(circle, FixedColors::accentCyan(), FixedColors::accentViolet()));
  p.drawEllipse(circle);
  // Insetting the 42-wide circle by 11 on each side leaves a centred 20 by 20 icon.
  paintGlassIcon(p, GlassIcon::chatBubble, circle.adjusted(11, 11, -11, -11), Qt::white);
}

}  // namespace tamrix
