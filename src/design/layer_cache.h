#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

class QPainter;
class QWidget;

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
  // A widget's whole face as a layer, for widgets laid over a view that repaints often (a list
  // scrolling under a translucent header): each of that view's frames repaints them too, and then
  // costs one copy each. The layer's painter starts as the widget's own does (its font, its
  // palette's pen and background, its direction), so a face drawn there looks as it did drawn
  // straight. `key` names everything else the face is drawn from.
  void paintWidget(QPainter& painter, const QWidget& widget, const QString& key,
                   const std::function<void(QPainter&)>& paint);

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

// The parts of a look written out one after the other, '|' between them, as a key of `LayerCache`.
namespace layer_key_detail {
inline void append(QString& key, const QString& part) { key += part; }
inline void append(QString& key, const char* part) { key += QLatin1String(part); }
inline void append(QString& key, bool part) { key += part ? QLatin1Char('1') : QLatin1Char('0'); }
inline void append(QString& key, double part) { key += QString::number(part, 'g', 17); }
inline void append(QString& key, const QColor& part) {
  key += part.isValid() ? QString::number(part.rgba64(), 16) : QStringLiteral("-");
}
inline void append(QString& key, const QRectF& part) {
  key += QStringLiteral("%1,%2,%3,%4").arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height());
}
inline void append(QString& key, const QRect& part) { append(key, QRectF(part)); }
inline void append(QString& key, const QSize& part) {
  key += QStringLiteral("%1x%2").arg(part.width()).arg(part.height());
}
template <class T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
void append(QString& key, T part) {
  if constexpr (std::is_enum_v<T>) {
    key += QString::number(static_cast<long long>(part));
  } else {
    key += QString::number(part);
  }
}
template <class T>
void append(QString& key, const std::optional<T>& part) {
  if (part) {
    append(key, *part);
  } else {
    key += QLatin1Char('~');
  }
}
}  // namespace layer_key_detail

template <class... Parts>
QString layerKey(const Parts&... parts) {
  QString key;
  ((layer_key_detail::append(key, parts), key += QLatin1Char('|')), ...);
  return key;
}

}  // namespace tamrix
