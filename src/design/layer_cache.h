#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;

namespace tamrix {

// One static layer of a widget (a panel's shadows, fill and border; a logo's glow) painted once
// into a pixmap at the device's pixel ratio and drawn as a plain copy until its look changes.
// The caller names the look in `key` (everything that changes the drawing: size, colours,
// radius, quality); the pixel ratio is added here. The previous look is kept as well, so a look
// that toggles (hover on and off, highlighted and not) is painted once each way. The layer is drawn at `bounds`, in
// logical pixels of the painter; `paint` draws it with `bounds.topLeft()` at the origin.
class LayerCache {
public:
  void paint(QPainter& painter, const QRect& bounds, const QString& key, const std::function<void(QPainter&)>& paint);

  // How many times the layer was painted afresh; for tests.
  int rebuildCount() const { return _rebuilds; }
  void invalidate() {
    _current = {};
    _previous = {};
  }

private:
  struct Layer {
    QString key;
    QPixmap pixmap;
  };
  Layer _current;
  Layer _previous;
  int _rebuilds = 0;
};

}  // namespace tamrix
