#pragma once

#include "features/conversation/message_rules/media_transfer_overlay.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace tamrix {

// The frames media sit in inside a painted row: a picture's column (the media area, then its
// caption box, clipped to the media radius, with its border, the bottom shade when there is no
// caption and the transfer overlay), a video circle's hexagon over its shadow, and the dark tile
// of a video without its still.
class MediaFramePainter {
public:
  // Caption box: 13 px text, line height 1.3, at most 6 lines, inset 10 × 8.
  static constexpr double kCaptionPx = 13;
  static constexpr int kCaptionLines = 6;
  static constexpr double kCaptionInsetX = 10;
  static constexpr double kCaptionInsetY = 8;

  using Content = std::function<void(QPainter& painter, const QRectF& box)>;

  struct Frame {
    bool mine = false;
    bool dark = true;
    double radius = 16;
    QString caption;
    double captionHeight = 0;
    MediaTransferOverlay overlay;
  };

  MediaFramePainter() = delete;

  // The caption box's height for a frame `width` wide; 0 without a caption.
  static double captionHeight(const QString& caption, double width);
  // `box` holds the media area and, below it, the caption box of `frame.captionHeight`.
  static void paintImageFrame(QPainter& painter, const QRectF& box, const Frame& frame, const Content& picture);
  // The 240 circle centred in its box over the hexagon shadow (the accent at 35 % under an own
  // circle, black at 45 % under another's); `content` paints inside the hexagon's clip.
  static void paintCircle(QPainter& painter, const QRectF& box, bool mine, double cornerRadius, const Content& content);
  // `content` inside the hexagon's clip of the circle centred in `box`, without the shadow.
  static void paintInCircle(QPainter& painter, const QRectF& box, double cornerRadius, const Content& content);
  static void paintVideoTile(QPainter& painter, const QRectF& box);
  // `image` covering `box`, centred and cropped.
  static void paintCovering(QPainter& painter, const QRectF& box, const QImage& image);
};

}  // namespace tamrix
