/*
 * Computes the tile boxes of a photo album and paints the album from them. tileRects is the one
 * source of geometry for both painting and hit testing, so a point finds the tile drawn there as
 * long as count and width are the same. Painting goes from back to front: shadow, then the tiles
 * with their marks inside a rounded clip, then the border. Pictures and selection come from the
 * caller's callbacks, and nothing is kept between calls.
 */
#include "features/media_viewer/widgets/media_album_grid.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/media_viewer_colors.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

// Boxes come in image order and start at (0, 0), so callers must shift the painter or the point to
// the album's corner.
std::vector<QRectF> MediaAlbumGrid::tileRects(int count, double width) {
  const double h = kHeight;
  const double g = kGap;
  switch (std::min(count, 4)) {
    case 0:
      return {};
    case 1:
      return {QRectF(0, 0, width, h)};
    case 2: {
      // At width 240 both tiles are 119 wide and the second starts at 121.
      const double w = (width - g) / 2;
      return {QRectF(0, 0, w, h), QRectF(w + g, 0, w, h)};
    }
    case 3: {
      const double left = (width - g) * 2 / 3;
      // Taken as the remainder, so the row ends exactly at `width`: 240 gives about 158.67 on the
      // left, 2 of gap and 79.33 on the right. The stacked tiles are 99 high each, which fills 200
      // with the gap.
      const double right = width - g - left;
      const double half = (h - g) / 2;
      return {QRectF(0, 0, left, h), QRectF(left + g, 0, right, half), QRectF(left + g, half + g, right, half)};
    }
    default: {
      const double w = (width - g) / 2;
      const double half = (h - g) / 2;
      return {QRectF(0, 0, w, half), QRectF(w + g, 0, w, half), QRectF(0, half + g, w, half),
              QRectF(w + g, half + g, w, half)};
    }
  }
}

// Uses plain rectangles: the gaps between tiles give no index, while the rounded-off corners still
// belong to their tile.
std::optional<int> MediaAlbumGrid::tileAt(int count, double width, const QPointF& point) {
  const std::vector<QRectF> rects = tileRects(count, width);
  for (size_t k = 0; k < rects.size(); ++k) {
    if (rects[k].contains(point)) return int(k);
  }
  return std::nullopt;
}

namespace {

void paintPlaceholder(QPainter& painter, const QRectF& tile, MediaAlbumGrid::Tile::Kind kind, double phase) {
  painter.fillRect(tile, withAlpha(Qt::white, 18 / 255.0));
  const QRectF icon(tile.center().x() - 14, tile.center().y() - 14, 28, 28);
  switch (kind) {
    case MediaAlbumGrid::Tile::Kind::loading:
      paintGlassSpinner(painter, icon.adjusted(4, 4, -4, -4), MediaViewerColors::accent(), 2, phase);
      break;
    case MediaAlbumGrid::Tile::Kind::locked:
      paintGlassIcon(painter, GlassIcon::lock, icon, withAlpha(Qt::white, 150 / 255.0));
      break;
    case MediaAlbumGrid::Tile::Kind::broken:
      paintGlassIcon(painter, GlassIcon::errorOutline, icon, withAlpha(Qt::white, 150 / 255.0));
      break;
    // Reached when a tile claims a picture but its image is null; the flat fill is all that shows.
    case MediaAlbumGrid::Tile::Kind::picture:
      break;
  }
}

}  // namespace

void MediaAlbumGrid::paint(QPainter& painter, const QRectF& box, const Inputs& inputs, bool dark) {
  const int count = int(inputs.images.size());
  if (count == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(box.topLeft());
  // The height is the constant, not that of `box`, so the caller should size the box with sizeFor.
  // The width comes from `box` as well, and inputs.width is not read here.
  const QRectF frame(0, 0, box.width(), kHeight);
  QPainterPath clip;
  clip.addRoundedRect(frame, count > 1 ? kRadius : 0, count > 1 ? kRadius : 0);
  if (count > 1) {
    // A soft shadow below and the 1-unit border, accent for the own albums.
    const QColor edge = inputs.isOwn ? MediaViewerColors::accent() : (dark ? QColor(Qt::white) : QColor(Qt::black));
    QColor shadow = edge;
    shadow.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    // Drawn before the clip is set; otherwise the 3 units that stick out below the frame would be
    // cut away.
    painter.drawRoundedRect(frame.translated(0, 3), kRadius, kRadius);
  }
  // A second save, so that the rounded clip can be dropped before the border is drawn; the clip
  // would cut off the outer half of that line.
  painter.save();
  painter.setClipPath(clip);
  const std::vector<QRectF> rects = tileRects(count, box.width());
  for (size_t k = 0; k < rects.size(); ++k) {
    const QRectF& tile = rects[k];
    // The callback may start a load. Without one, the default tile shows the spinner.
    const Tile shown = inputs.tile ? inputs.tile(int(k)) : Tile{};
    if (shown.kind == Tile::Kind::picture && !shown.picture.isNull()) {
      // Cover fit: cropped to fill the tile.
      const QSizeF size = QSizeF(shown.picture.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
      painter.save();
      // Intersecting keeps the rounded outer corners; replacing the clip would let pictures paint
      // over them. A 600×400 picture in a 119×99 tile is drawn 148.5×99, so 14.75 is cropped on
      // either side.
      painter.setClipRect(tile, Qt::IntersectClip);
      painter.drawImage(QRectF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2,
                               size.width(), size.height()),
                        shown.picture);
      painter.restore();
    } else {
      paintPlaceholder(painter, tile, shown.kind, 0);
    }
    // The fourth image is still drawn under the veil and isn't counted: seven images show "+3".
    if (k == 3 && hiddenCount(count) > 0) {
      painter.fillRect(tile, withAlpha(Qt::black, 128 / 255.0));
      QFont font = painter.font();
      font.setPixelSize(22);
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(tile, Qt::AlignCenter, QStringLiteral("+%1").arg(hiddenCount(count)));
    }
    if (inputs.selectionMode) {
      const bool selected = inputs.isSelected && inputs.isSelected(inputs.images[k]);
      if (selected) {
        QColor veil = MediaViewerColors::accent();
        veil.setAlphaF(0.12f);
        painter.fillRect(tile, veil);
      }
      // Painted after the "+N" veil so the mark stays bright. It sits 8 units from the top and
      // right edges: in a tile 119 wide it spans 89 to 111.
      const QRectF badge(tile.right() - 8 - 22, tile.top() + 8, 22, 22);
      painter.setPen(QPen(withAlpha(Qt::white, 200 / 255.0), 1.5));
      painter.setBrush(selected ? MediaViewerColors::accent() : withAlpha(Qt::black, 90 / 255.0));
      painter.drawEllipse(badge);
      if (selected) paintGlassIcon(painter, GlassIcon::check, badge.adjusted(4, 4, -4, -4), Qt::white);
    }
  }
  painter.restore();
  if (count > 1) {
    QColor border = inputs.isOwn ? MediaViewerColors::accent() : (dark ? QColor(Qt::white) : QColor(Qt::black));
    border.setAlphaF(inputs.isOwn ? 0.5f : 0.14f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
  }
  painter.restore();
}

}  // namespace tamrix
