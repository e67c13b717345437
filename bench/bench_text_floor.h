/*
 * Paints a message list with nothing but cached text layouts and filled boxes, as a floor for a
 * real list widget. A paint walks from the newest row upward, lays out the rows it reaches and
 * keeps those layouts for later paints. Rows not reached yet count with an estimated height, so
 * the scroll extent shifts as layouts replace estimates. The layout slots are sized once from the
 * source's count, so the source must outlive the view and must not grow.
 */
#pragma once

#include "features/conversation/widgets/message_list_source.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace tamrix {

// The fair floor: each row's text laid out once with `QTextLayout` when it first comes into view
// (at the list's bubble width), then drawn with a bare `QPainter` behind a plain box; the newest
// row at the bottom, as in the list.
class TextFloorListView final : public QAbstractScrollArea {
public:
  TextFloorListView(const MessageListSource& source, double textWidth, QWidget* parent = nullptr)
      : QAbstractScrollArea(parent), _source(source), _width(textWidth), _layouts(size_t(source.count())) {}
  // Three rows not yet laid out in a 100 px viewport give 3 × 64 − 100 = 92.
  double maxExtent() const {
    double total = 0;
    for (int k = 0; k < _source.count(); ++k) total += _layouts[size_t(k)] ? height(k) : kEstimate;
    return std::max(0.0, total - viewport()->height());
  }
  void scrollToPixels(double pixels) {
    _pixels = std::clamp(pixels, 0.0, maxExtent());
    viewport()->update();
  }
  double pixels() const { return _pixels; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    const double h = viewport()->height();
    double offset = 0;  // from the bottom of the newest row
    for (int k = _source.count() - 1; k >= 0; --k) {
      const double rowHeight = _layouts[size_t(k)] ? height(k) : kEstimate;
      if (offset + rowHeight < _pixels) {
        offset += rowHeight;
        continue;
      }
      // With h 600, `_pixels` 100, offset 80 and a 64 px row, the top is 600 + 20 − 64 = 556, so
      // the row's last 20 px lie below the viewport.
      const double top = h - (offset - _pixels) - rowHeight;
      if (top + rowHeight < 0) break;
      QTextLayout& layout = laidOut(k);
      // The real height may differ from the estimate, so the top is worked out again from the same
      // bottom edge.
      const double laidHeight = height(k);
      const double y = h - (offset - _pixels) - laidHeight;
      const bool mine = _source.isMine(_source.at(k));
      const double x = mine ? viewport()->width() - _width - 24 : 12;
      painter.fillRect(QRectF(x, y + 2, _width + 12, laidHeight - 4), mine ? Qt::darkCyan : Qt::darkGray);
      painter.setPen(Qt::white);
      layout.draw(&painter, QPointF(x + 6, y + 6));
      offset += laidHeight;
      if (y < 0) break;
    }
  }

private:
  static constexpr double kEstimate = 64;
  // Needs a finished layout, as it dereferences the slot. The 12 is the 6 px above and below the
  // text.
  double height(int k) const { return _layouts[size_t(k)]->boundingRect().height() + 12; }
  QTextLayout& laidOut(int k) {
    auto& layout = _layouts[size_t(k)];
    if (layout) return *layout;
    layout = std::make_unique<QTextLayout>(_source.at(k).content, font());
    layout->beginLayout();
    double y = 0;
    // An invalid line means the text is used up. The width must be set before the height is read,
    // because it decides what the line holds.
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(_width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout->endLayout();
    return *layout;
  }

  const MessageListSource& _source;
  double _width;
  std::vector<std::unique_ptr<QTextLayout>> _layouts;
  double _pixels = 0;
};

}  // namespace tamrix
