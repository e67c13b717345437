/*
 * Maps points of a text row to character positions and back, and turns a selection into the text
 * to copy. A selection is a pair of positions in the body layout's text, put in order by `range`,
 * on which hit testing and copying both rely. Points come in content box coordinates and are
 * shifted by the body's corner first.
 */
#include "features/conversation/widgets/bubbles/text_bubble_selection.h"

#include "features/conversation/widgets/bubbles/text_bubble_layout.h"

#include <QTextLayout>

#include <algorithm>

namespace tamrix {

std::optional<std::pair<int, int>> TextBubbleSelection::range() const {
  // The anchor may lie after the cursor when selecting backwards: anchor 8 and cursor 3 give (3,
  // 8), end excluded.
  if (anchor == cursor) return std::nullopt;
  return std::make_pair(std::min(anchor, cursor), std::max(anchor, cursor));
}

std::optional<int> TextBubbleSelection::positionAt(const TextBubbleGeometry& text, const QPointF& inContent) {
  if (!text.botText || !text.bodyLayout || text.bodyLayout->lineCount() == 0) return std::nullopt;
  const QTextLayout& layout = *text.bodyLayout;
  const QPointF p = inContent - text.body.topLeft();
  // Above the first line is its start, below the last its end; otherwise the line under the point.
  if (p.y() < 0) return layout.lineAt(0).xToCursor(p.x());
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (p.y() < line.y() + line.height()) return line.xToCursor(p.x());
  }
  return layout.lineAt(layout.lineCount() - 1).xToCursor(p.x());
}

bool TextBubbleSelection::contains(const TextBubbleGeometry& text, const QPointF& inContent) const {
  const auto selected = range();
  if (!selected || !text.bodyLayout) return false;
  const QTextLayout& layout = *text.bodyLayout;
  const QPointF p = inContent - text.body.topLeft();
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    const int a = std::max(selected->first, line.textStart());
    const int b = std::min(selected->second, line.textStart() + line.textLength());
    if (a >= b) continue;
    const double x1 = line.cursorToX(a);
    const double x2 = line.cursorToX(b);
    // In right-to-left text the later position can lie further left, hence the minimum and the
    // absolute width.
    if (QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()).contains(p)) return true;
  }
  return false;
}

QString TextBubbleSelection::selectedText(const TextBubbleGeometry& text) const {
  const auto selected = range();
  if (!selected || !text.bodyLayout) return {};
  const QString body = text.bodyLayout->text();
  // What the user sees is copied: a spoiler still hidden is left out, so its text never reaches
  // the clipboard before it is revealed.
  QString out;
  int at = selected->first;
  // Relies on slices in text order. Selecting 2 to 9 with 4 to 6 hidden copies 2 to 4 and 6 to 9.
  for (const BotTextSlice& slice : text.slices) {
    if (slice.end <= at || !slice.hidden(text.revealedSpoilers)) continue;
    if (slice.start >= selected->second) break;
    if (slice.start > at) out += body.mid(at, slice.start - at);
    at = std::max(at, slice.end);
    if (at >= selected->second) break;
  }
  if (at < selected->second) out += body.mid(at, selected->second - at);
  return out;
}

TextBubbleSelection TextBubbleSelection::all(const QString& id, const TextBubbleGeometry& text) {
  TextBubbleSelection s;
  s.id = id;
  s.anchor = 0;
  // Without a layout both ends are 0, which `range` reports as no selection.
  s.cursor = text.bodyLayout ? int(text.bodyLayout->text().size()) : 0;
  return s;
}

}  // namespace tamrix
