/*
 * Keeps a ready-drawn pixmap of each row's body so that scrolling copies pictures instead of
 * painting bubbles. paint redraws an entry only when something it was drawn from differs, then
 * copies it to the screen. useLooks must run before paint when the style may have changed, since
 * the style is not compared per row, and keepOnly drops rows that are no longer shown.
 */
#include "widgets/bubbles/bubble_row_pictures.h"

#include "design/glass_style.h"

#include <QPainter>

#include <cmath>

namespace tamrix {

void BubbleRowPictures::useLooks(const GlassStyle& style) {
  const AppColorScheme& c = style.scheme;
  // Only these colours, the font family and the dark flag are compared, so a style differing
  // elsewhere keeps the pictures. A painter that starts to use another scheme colour needs it
  // added here.
  Looks looks{style.dark,
              style.fontFamily,
              {c.onSurface, c.onSurfaceVariant, c.surface, c.surfaceVariant, c.primary, c.error, style.accent}};
  if (looks == _looks) return;
  _pictures.clear();
  _looks = std::move(looks);
}

void BubbleRowPictures::keepOnly(const QSet<QString>& shown) {
  for (auto it = _pictures.begin(); it != _pictures.end();) {
    it = shown.contains(it.key()) ? std::next(it) : _pictures.erase(it);
  }
}

bool BubbleRowPictures::paint(QPainter& painter, const QString& id, int measure, const MessageBubbleRow& row,
                              const MessageBubbleGeometry& g, const QPointF& origin, qreal dpr, bool withStatus,
                              const GlassStyle& style, const BubbleAppearance& appearance,
                              const BubblePaintFrame& frame) {
  // A fractional pixel ratio or a scaled or rotated painter would resample the pixmap and soften
  // its text. False means nothing was drawn and the caller has to paint the row itself.
  if (dpr != std::floor(dpr) || painter.transform().type() > QTransform::TxTranslate) return false;
  const QPointF shift = painter.transform().map(origin);
  const QPointF whole(std::floor(shift.x()), std::floor(shift.y()));
  // The part of the position below a whole unit is drawn into the picture: 10.25 is 10 for placing
  // the pixmap and 0.25 inside it. Whole steps of scrolling thus reuse the picture, and text keeps
  // its exact place.
  const QPointF fraction = shift - whole;
  Picture& picture = _pictures[id];
  // The geometry, appearance and frame are not compared, so a change in them shows only with a new
  // measure or another compared value. A new entry has a null pixmap and always fails this test.
  const bool current = picture.measure == measure && picture.dpr == dpr && picture.fraction == fraction &&
                       picture.highlighted == row.isHighlighted && picture.mine == row.isMine &&
                       picture.noteAccent == row.noteAccentColor.rgba() && picture.withStatus == withStatus &&
                       !picture.pixmap.isNull();
  if (!current) {
    QRectF bounds = g.column;
    if (!g.avatar.isNull()) bounds |= g.avatar;
    if (row.isHighlighted) bounds |= g.highlight;
    // Room for the decoration's shadow and borders, which reach past the column.
    constexpr double kShadowRoom = 16;
    bounds.adjust(-kShadowRoom, -kShadowRoom, kShadowRoom, kShadowRoom);
    picture.measure = measure;
    picture.dpr = dpr;
    picture.fraction = fraction;
    picture.highlighted = row.isHighlighted;
    picture.mine = row.isMine;
    picture.noteAccent = row.noteAccentColor.rgba();
    picture.withStatus = withStatus;
    // Aligned outwards to whole units, so the shifted bounds fit entirely.
    picture.rect = bounds.translated(fraction).toAlignedRect();
    picture.pixmap = QPixmap(picture.rect.size() * int(dpr));
    picture.pixmap.setDevicePixelRatio(dpr);
    picture.pixmap.fill(Qt::transparent);
    QPainter into(&picture.pixmap);
    into.setRenderHints(painter.renderHints());
    // Moves the rectangle's corner to the pixmap's origin: bounds from -16 with fraction 0.25
    // align to -16, and the row's -16 lands at 0.25.
    into.translate(QPointF(-picture.rect.topLeft()) + fraction);
    MessageBubblePainter::Parts parts = MessageBubblePainter::Part::body;
    if (withStatus) parts |= MessageBubblePainter::Part::status;
    MessageBubblePainter::paint(into, row, g, style, appearance, frame, parts);
    ++_painted;
  }
  painter.save();
  // The origin was already mapped through the transform, so leaving it on would shift the row
  // twice.
  painter.resetTransform();
  painter.drawPixmap(whole + QPointF(picture.rect.topLeft()), picture.pixmap);
  painter.restore();
  return true;
}

}  // namespace tamrix
