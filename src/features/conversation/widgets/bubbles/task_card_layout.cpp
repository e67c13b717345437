/*
 * Turns a task card's view and width into rectangles and ready-broken text, stacked downwards with
 * a running y. The text gets the column left between the done box and the avatars and menu button.
 * TaskCardPainter repeats the line heights used here, so the two must change together. Hit testing
 * reads the stored rectangles, so it follows any change to the measuring.
 */
#include "features/conversation/widgets/bubbles/task_card_layout.h"

#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/elided_text_lines.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tamrix {

QFont TaskCardLayout::titleFont(const GlassStyle& style) { return MessageBubbleLayout::font(style, 14, QFont::Bold); }
QFont TaskCardLayout::descriptionFont(const GlassStyle& style) { return MessageBubbleLayout::font(style, 13); }
QFont TaskCardLayout::infoFont(const GlassStyle& style) { return MessageBubbleLayout::font(style, 12); }

QStringList TaskCardLayout::lines(const QString& text, const QFont& font, double width, int maxLines) {
  if (text.isEmpty() || width <= 0) return {};
  return elidedTextLines(text, font, width, maxLines);
}

TaskCardGeometry TaskCardLayout::measure(const TaskCardView& view, double width, const GlassStyle& style) {
  TaskCardGeometry g;
  const double left = kPadH + kDoneBox + 8;
  // Two avatars take 8 + 2 * 18 + 4 = 48, so a card 320 wide has its text from 40 to 236, a column
  // of 196. The empty check also keeps size() - 1 from running below zero.
  const double avatarsW =
      view.avatars.empty() ? 0 : 8 + view.avatars.size() * kAvatar + (view.avatars.size() - 1) * 4.0;
  const double right = width - kPadH - kMenu - 6 - avatarsW;
  const double column = std::max(40.0, right - left);
  g.doneBox = QRectF(kPadH, kPadV + 1, kDoneBox, kDoneBox);
  double y = kPadV;
  const QFontMetricsF title(titleFont(style));
  g.titleLines = lines(view.title, titleFont(style), column, 2);
  // An empty title still takes the height of one line.
  if (g.titleLines.isEmpty()) g.titleLines << QString();
  g.title = QRectF(left, y, column, title.lineSpacing() * g.titleLines.size());
  y = g.title.bottom();
  if (!view.description.isEmpty()) {
    const QFontMetricsF description(descriptionFont(style));
    g.descriptionLines = lines(view.description, descriptionFont(style), column, 4);
    y += 4;
    g.description = QRectF(left, y, column, description.height() * 1.3 * g.descriptionLines.size());
    y = g.description.bottom();
  }
  y += 4;
  const QFontMetricsF info(infoFont(style));
  for (const QString& line : {view.statusLine, view.dueLine, view.assigneesLine}) {
    if (line.isEmpty()) continue;
    g.infoLines.push_back({QRectF(left, y, column, info.lineSpacing()), info.elidedText(line, Qt::ElideRight, column)});
    y += info.lineSpacing();
  }
  double x = left + column + 8;
  for (size_t i = 0; i < view.avatars.size(); ++i) {
    g.avatars.emplace_back(x, kPadV, kAvatar, kAvatar);
    x += kAvatar + 4;
  }
  g.menuButton = QRectF(width - kPadH - kMenu, kPadV, kMenu, kMenu);
  // The done box ends at 31, so even a card with little text is at least 41 tall.
  g.size = QSizeF(width, std::ceil(std::max(y, g.doneBox.bottom()) + kPadV));
  return g;
}

TaskCardGeometry::Hit TaskCardGeometry::hitTest(const QPointF& p) const {
  // A little slack around the small targets.
  if (doneBox.adjusted(-6, -6, 6, 6).contains(p)) return Hit::doneBox;
  // On a card narrower than 76 the two enlarged targets overlap, and the done box, tested first,
  // wins.
  if (menuButton.adjusted(-8, -8, 8, 8).contains(p)) return Hit::menu;
  return Hit::none;
}

}  // namespace tamrix
