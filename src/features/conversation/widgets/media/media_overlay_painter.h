#pragma once

#include "features/conversation/message_rules/media_transfer_overlay.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tamrix {

struct GlassStyle;

// Paints what media frames share: the transfer overlay over a picture or video while its
// message is prepared or uploaded (dim, ring or spinner, status, cancel), the full-screen badge of
// a ready one, and the placeholder of an image still on its way. `phase` (0..1) turns the
// spinners; the caller's clock drives it.
class MediaOverlayPainter {
public:
  static constexpr double kCancelSide = 32;
  static constexpr double kCancelInset = 6;
  static constexpr double kRingSide = 48;
  static constexpr double kSpinnerSide = 32;
  static constexpr double kBadgeSide = 30;  // an 18 px icon with a 6 px inset
  static constexpr double kBadgeMargin = 8;
  static constexpr double kPlaceholderWidth = 240;
  static constexpr double kPlaceholderHeight = 180;

  MediaOverlayPainter() = delete;

  // The cancel button's box in a media box of `media` (its tap region); empty without one.
  static QRectF cancelButtonRect(const QRectF& media, const MediaTransferOverlay& overlay);
  static void paintOverlay(QPainter& painter, const QRectF& media, const MediaTransferOverlay& overlay, double phase);
  // An arc of a quarter turn travelling round the track: the indeterminate spinner.
  static void paintSpinner(QPainter& painter, const QRectF& box, double stroke, const QColor& track,
                           const QColor& colour, double phase);
  // A picture still loading: the surface at `alpha` with the accent spinner.
  static void paintLoadingTile(QPainter& painter, const QRectF& box, const GlassStyle& style, double alpha,
                               double stroke, double phase);
  enum class ErrorGlyph { brokenImage, lock };
  // A picture that could not be had: the error container at `alpha`, the glyph above `text`.
  static void paintErrorTile(QPainter& painter, const QRectF& box, const GlassStyle& style, const QString& text,
                             ErrorGlyph glyph, double alpha, double textPx);
  static void paintLock(QPainter& painter, const QRectF& box, const QColor& colour);
  // The white lock on black at 45 % in the bottom right corner of an encrypted picture.
  static void paintLockBadge(QPainter& painter, const QRectF& media);
  // "Отправка изображения..." for own messages, "Получение изображения..." for others'.
  static void paintReceivingPlaceholder(QPainter& painter, const QRectF& box, bool mine, double radius,
                                        const GlassStyle& style, double phase);
};

}  // namespace tamrix
