#pragma once

#include "services/notifications/in_app_notification_payload.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// Draws the few icons of toasts and banners as vector strokes, so they need no icon font.
class IconPainter {
public:
  enum class Shape {
    info,
    warning,
    error,
    success,
    campaign,
    devices,
    fingerprint,
    vote,
    offer,
    notificationsOff,
    timer,
    vpnLock,
    close,
    generic
  };

  IconPainter() = delete;

  static Shape shapeOf(const IconGlyph& glyph);
  static void paint(QPainter& painter, Shape shape, const QRectF& box, const QColor& color);
  static void paint(QPainter& painter, const IconGlyph& glyph, const QRectF& box, const QColor& color) {
    paint(painter, shapeOf(glyph), box, color);
  }
};

}  // namespace tamrix
