/*
 * Keeps one painted picture per row id and draws it again while its stored key still matches.
 * paint splits the row's device position in two: the fraction of a pixel belongs to the key and is
 * painted into the picture, while the whole pixel only decides where the picture lands. The theme
 * is not compared there, so useLooks has to run before paint when the style may have changed.
 * keepOnly limits the store to the rows shown.
 */
#include "features/conversation/widgets/bubbles/bubble_row_pictures.h"

#include "design/glass_style.h"
#include "design/whole_device_scale.h"

#include <QPainter>

#include <cmath>

namespace tamrix {

void BubbleRowPictures::useLooks(const GlassStyle& style) {
  const AppColorScheme& c = style.scheme;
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
                              const MessageBubbleGeometry& g, const QPointF& origin, bool withStatus,
                              const GlassStyle& style, const BubbleAppearance& appearance,
                              const BubblePaintFrame& frame) {
  // A blit lands on whole device pixels only under a whole, even scale and no rotation.
  const std::optional<int> scale = wholeDeviceScale(painter);
  if (!scale) return false;
  const QTransform device = painter.deviceTransform();
  const qreal dpr = *scale;
  const QPointF shift = device.map(origin);
  // At scale 2 an origin x of 10.3 maps to 20.6: whole 20, fraction 0.6. floor, unlike a cast to
  // int, also keeps the fraction from going negative for a row partly above the top.
  const QPointF whole(std::floor(shift.x()), std::floor(shift.y()));
  const QPointF fraction = shift - whole;
  // A new id gets a default entry here, whose null pixmap makes `current` false.
  Picture& picture = _pictures[id];
  const bool current = picture.measure == measure && picture.dpr == dpr && picture.fraction == fraction &&
                       picture.highlighted == row.isHighlighted && picture.mine == row.isMine &&
                       picture.noteAccent == row.noteAccentColor.rgba() && picture.withStatus == withStatus &&
                       picture.avatar == row.senderAvatar.cacheKey() && !picture.pixmap.isNull();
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
    picture.avatar = row.senderAvatar.cacheKey();
    // Rounded outwards to whole logical units, so nothing inside the bounds is cut and the size
    // times the scale is an exact number of device pixels.
    picture.rect = bounds.translated(fraction / dpr).toAlignedRect();
    picture.pixmap = QPixmap(picture.rect.size() * int(dpr));
    picture.pixmap.setDevicePixelRatio(dpr);
    // A new QPixmap starts with undefined pixels, which would show around the bubble.
    picture.pixmap.fill(Qt::transparent);
    QPainter into(&picture.pixmap);
    into.setRenderHints(painter.renderHints());
    // Puts the row's origin `fraction` device pixels past a whole one: 0.6 at scale 2 is a shift
    // of 0.3 units.
    into.translate(QPointF(-picture.rect.topLeft()) + fraction / dpr);
    MessageBubblePainter::Parts parts = MessageBubblePainter::Part::body;
    if (withStatus) parts |= MessageBubblePainter::Part::status;
    MessageBubblePainter::paint(into, row, g, style, appearance, frame, parts);
    ++_painted;
  }
  // Its top-left corner on the whole device pixel `whole`, so the picture's pixels are the device's.
  painter.drawPixmap(origin + QPointF(picture.rect.topLeft()) - fraction / dpr, picture.pixmap);
  return true;
}

}  // namespace tamrix
