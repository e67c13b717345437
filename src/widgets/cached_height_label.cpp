/*
 * Answers QLabel's size questions from stored results. Each query first compares the label's
 * current look with the one the results were taken for and drops them on a difference, so no
 * setter has to be overridden. Labels with a picture or movie bypass the store.
 */
#include "widgets/cached_height_label.h"

namespace tamrix {

CachedHeightLabel::Look CachedHeightLabel::_look() const {
  return {text(),   font(),   wordWrap(),        int(textFormat()), int(alignment()),
          margin(), indent(), contentsMargins(), sizePolicy()};
}

void CachedHeightLabel::_sync() const {
  Look look = _look();
  if (_measured == look) return;
  _measured = std::move(look);
  _heights.clear();
  // A default QSize is invalid, which marks the hint as not yet measured.
  _sizeHint = {};
  _minimumSizeHint = {};
}

int CachedHeightLabel::heightForWidth(int width) const {
  // Pictures and movies have no text to measure.
  if (!pixmap().isNull() || movie()) return QLabel::heightForWidth(width);
  _sync();
  const auto it = _heights.constFind(width);
  // Clearing everything at eight widths bounds the store through a long resize, where each step
  // brings a new width; the cost is measuring the current ones again.
  if (it != _heights.constEnd()) return *it;
  // A few widths are enough: a layout tries the current one and its neighbours.
  if (_heights.size() >= 8) _heights.clear();
  const int height = QLabel::heightForWidth(width);
  _heights.insert(width, height);
  return height;
}

QSize CachedHeightLabel::sizeHint() const {
  if (!pixmap().isNull() || movie()) return QLabel::sizeHint();
  _sync();
  if (!_sizeHint.isValid()) _sizeHint = QLabel::sizeHint();
  return _sizeHint;
}

QSize CachedHeightLabel::minimumSizeHint() const {
  if (!pixmap().isNull() || movie()) return QLabel::minimumSizeHint();
  _sync();
  if (!_minimumSizeHint.isValid()) _minimumSizeHint = QLabel::minimumSizeHint();
  return _minimumSizeHint;
}

}  // namespace tamrix
