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
  // The same for `area` of `window` (in its coordinates): a panel that moves within the area crops
  // this one blurred copy instead of taking a new one per frame.
  static QImage captureArea(QWidget* window, const QRect& area, double sigma);
  static bool isCapturing();
};

}  // namespace tamrix
