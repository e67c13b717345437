#pragma once

#include "design/glass_style.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace tamrix {

// Blurs `image` in place with three box passes (close to a Gaussian of `sigma`); the image is
// converted to premultiplied ARGB first. Cost is linear in the pixel count, not in sigma.
void blurImage(QImage& image, double sigma);

// Paints soft shadows under a rounded rectangle. The blurred shapes are cached by size, radius,
// blur and colour, so a repaint of the same panel draws images instead of blurring again.
void paintShadows(QPainter& painter, const QRectF& rect, double radius, const std::vector<GlassShadow>& shadows);

// A rounded-rectangle path with the given corner radius (clamped to half the shorter side).
QPainterPath roundedPath(const QRectF& rect, double radius);
// The same with the top corners rounded and the bottom ones square.
QPainterPath topRoundedPath(const QRectF& rect, double radius);

// A two-stop gradient across `rect`, from its top-left to its bottom-right corner.
// The base under a surface laid over the window (a dialog, a sheet, a menu): the style's surface
// colour, opaque, so that nothing behind the surface reads through its translucent glass fill.
void fillSurfaceBase(QPainter& painter, const QPainterPath& path, const GlassStyle& style);
QLinearGradient diagonalGradient(const QRectF& rect, const QColor& from, const QColor& to);
// A two-stop gradient from the top to the bottom of `rect`.
QLinearGradient verticalGradient(const QRectF& rect, const QColor& from, const QColor& to);
// A two-stop gradient from the left to the right of `rect`.
QLinearGradient horizontalGradient(const QRectF& rect, const QColor& from, const QColor& to);

// The font of the kit at a pixel size and weight.
QFont glassFont(const GlassStyle& style, double pixelSize, int weight = 400, bool italic = false);

// A glass panel of painted lists, strips and menus: the theme's glass fill at `opacity`
// (or the given gradient), its hairline outline, rounded by `radius`.
void paintListGlassPanel(QPainter& painter, const QRectF& rect, double radius, double opacity, const GlassStyle& style,
                         std::optional<std::pair<QColor, QColor>> gradient = std::nullopt);

}  // namespace tamrix
