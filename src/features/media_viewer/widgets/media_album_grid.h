#pragma once

#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

// One album in a conversation row: up to four tiles in a 200-high frame (one; two side by side;
// one large and two stacked; two rows of two), "+N" over the fourth for the images not shown, and
// the selection marks. Pure geometry and painting over the pictures its caller holds: no state.
class MediaAlbumGrid {
public:
  MediaAlbumGrid() = delete;

  static constexpr double kHeight = 200;
  static constexpr double kGap = 2;
  static constexpr double kRadius = 16;

  // What one tile shows.
  struct Tile {
    enum class Kind { loading, picture, locked, broken } kind = Kind::loading;
    QImage picture;
  };
  struct Inputs {
    std::vector<AlbumImage> images;
    bool isOwn = false;
    double width = 240;
    bool selectionMode = false;
    std::function<bool(const AlbumImage&)> isSelected;
    std::function<Tile(int index)> tile;
  };

  // The tiles' boxes inside a frame of `width` (at most four).
  static std::vector<QRectF> tileRects(int count, double width);
  static QSizeF sizeFor(int count, double width) { return count <= 0 ? QSizeF() : QSizeF(width, kHeight); }
  // The images not shown: count − 4 from five on.
  static int hiddenCount(int count) { return count > 4 ? count - 4 : 0; }
  static std::optional<int> tileAt(int count, double width, const QPointF& point);
  static void paint(QPainter& painter, const QRectF& box, const Inputs& inputs, bool dark);
};

}  // namespace tamrix
