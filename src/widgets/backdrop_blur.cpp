/*
 * Renders part of a window into an image and blurs it for use as a backdrop. capture turns a
 * widget into an area of its window, captureArea renders that area with the capturing flag raised,
 * and blur softens the result. The flag is shared by the whole process and is up only during the
 * render, when widgets ask isCapturing to leave themselves out.
 */
#include "widgets/backdrop_blur.h"

#include "design/glass_painter.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tamrix {

namespace {

bool gCapturing = false;

}  // namespace

QImage BackdropBlur::blur(const QImage& source, double sigma) {
  if (source.isNull() || sigma <= 0.0) return source;
  // Work at a quarter of the size for large blurs; the result is smooth enough to scale back.
  const double scale = sigma > 4.0 ? 0.25 : 1.0;
  // The blur then works on premultiplied pixels, so the colour of transparent ones does not bleed
  // into the edges.
  QImage small = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (scale < 1.0) {
    small = small.scaled(std::max(1, int(source.width() * scale)), std::max(1, int(source.height() * scale)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Sigma shrinks with the copy: 12 on a 400 by 200 image becomes 3 on 100 by 50, which looks the
  // same once scaled back.
  blurImage(small, sigma * scale);
  if (scale < 1.0) small = small.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  small.setDevicePixelRatio(source.devicePixelRatio());
  return small;
}

bool BackdropBlur::isCapturing() { return gCapturing; }

QImage BackdropBlur::capture(QWidget* widget, double sigma) {
  QWidget* root = widget ? widget->window() : nullptr;
  if (!root || widget->size().isEmpty()) return {};
  return captureArea(root, QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()), sigma);
}

QImage BackdropBlur::captureArea(QWidget* root, const QRect& area, double sigma) {
  // A paint event inside the render may ask for a capture again; it gets a null image instead of
  // endless recursion.
  if (!root || gCapturing || area.isEmpty()) return {};
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  gCapturing = true;
  {
    QPainter painter(&image);
    root->render(&painter, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  gCapturing = false;
  return blur(image, sigma);
}

}  // namespace tamrix
