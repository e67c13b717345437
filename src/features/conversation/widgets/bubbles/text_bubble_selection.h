#pragma once

#include <QPointF>
#include <QString>

#include <optional>
#include <utility>

namespace tamrix {

struct TextBubbleGeometry;

// The selection inside one bot text of the list: from the position a drag started at to where the
// pointer is. Positions count UTF-16 code units of the body; only a bot's formatted text selects.
struct TextBubbleSelection {
  QString id;  // the row's stable id
  int anchor = 0;
  int cursor = 0;
  QPointF pressedAt;      // where the pointer went down, in the viewport
  bool dragging = false;  // the pointer moved far enough to select rather than tap

  // The selected stretch [start, end); none while empty.
  std::optional<std::pair<int, int>> range() const;
  // The body position nearest a point of the content box; none outside a bot text's body.
  static std::optional<int> positionAt(const TextBubbleGeometry& text, const QPointF& inContent);
  // Whether a point of the content box is on the selected text.
  bool contains(const TextBubbleGeometry& text, const QPointF& inContent) const;
  // The selected text as shown: the slices of spoilers still hidden are left out.
  QString selectedText(const TextBubbleGeometry& text) const;
  // The whole body selected.
  static TextBubbleSelection all(const QString& id, const TextBubbleGeometry& text);
};

}  // namespace tamrix
