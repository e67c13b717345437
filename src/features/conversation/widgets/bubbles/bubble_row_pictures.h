#pragma once

#include "features/conversation/widgets/bubbles/message_bubble_painter.h"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QString>

#include <vector>

class QPainter;

namespace tamrix {

struct GlassStyle;

// The bodies of the message list's rows at rest, each painted once into a picture and blitted
// after that. A picture follows the measure its geometry comes from (so the row's revision, the
// width and the decoration), what the painter reads of the row beyond the message (the highlight,
// the side, the notes accent), whether the status is in it, the theme, the screen's scale and
// where the row lies within a device pixel, so that a blit puts down the pixels a direct paint
// would. Whatever else the body comes to read of the row (a selection mark, content that plays)
// must be kept here and compared too, or keep the row from being at rest.
class BubbleRowPictures {
public:
  // Blits the body of row `id` with its top-left corner at `origin` (in the painter's
  // coordinates), painting the picture first when it is missing or out of date; with `withStatus`
  // the delivery status is in it. False, and nothing painted, when a blit could not land on whole
  // device pixels (a rotation or an uneven scale on the painter, a fractional screen scale).
  bool paint(QPainter& painter, const QString& id, int measure, const MessageBubbleRow& row,
             const MessageBubbleGeometry& geometry, const QPointF& origin, bool withStatus, const GlassStyle& style,
             const BubbleAppearance& appearance, const BubblePaintFrame& frame);
  // Another theme drops every picture.
  void useLooks(const GlassStyle& style);
  // Drops the pictures of rows not in `shown`.
  void keepOnly(const QSet<QString>& shown);
  void clear() { _pictures.clear(); }
  // Pictures painted since the start.
  int painted() const { return _painted; }

private:
  struct Looks {
    bool dark = false;
    QString fontFamily;
    std::vector<QColor> colors;
    bool operator==(const Looks&) const = default;
  };
  struct Picture {
    int measure = -1;
    qreal dpr = 0;
    QPointF fraction;
    bool highlighted = false;
    bool mine = false;
    QRgb noteAccent = 0;
    bool withStatus = false;
    qint64 avatar = 0;  // the sender's picture it holds (0: the letters)
    QRect rect;  // in the row's own coordinates, shifted by `fraction` (in device pixels)
    QPixmap pixmap;
  };
  QHash<QString, Picture> _pictures;
  Looks _looks;
  int _painted = 0;
};

}  // namespace tamrix
