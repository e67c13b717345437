/*
 * Shows the widget without putting it on screen, lets pending events settle its layout, then
 * paints it into a PNG.
 */
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace tamrix::testing {

QString saveScreenshot(QWidget* widget, const QString& name, QSize size) {
  if (size.isValid()) widget->resize(size);
  widget->ensurePolished();
  widget->setAttribute(Qt::WA_DontShowOnScreen, true);
  widget->show();
  QCoreApplication::processEvents();
  const QString buildDir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath());
  const QString dir = buildDir + "/screenshots";
  QDir().mkpath(dir);
  // Twice the widget's size in pixels: 400x300 gives an 800x600 image, and the ratio of 2 below
  // keeps painting in widget coordinates.
  QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    widget->render(&painter);
  }
  const QString path = dir + "/" + name + ".png";
  return image.save(path) ? path : QString();
}

}  // namespace tamrix::testing
