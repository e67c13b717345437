#pragma once

#include <QImage>
#include <QRect>

class QWidget;

namespace tamrix {

// The frosted backdrop of glass surfaces: what the window draws behind a widget, blurred.
class BackdropBlur {
public:
  BackdropBlur() = delete;

  // A Gaussian-like blur of `sigma` pixels (three box passes on a reduced copy, scaled back).
  static QImage blur(const QImage& source, double sigma);

  // The window's drawing under `widget`, without `widget` itself (which must skip its own
  // painting while `isCapturing` is true), blurred with `sigma`.
  static QImage capture(QWidget* widget, double sigma);
  static bool isCapturing();
};

}  // namespace tamrix
