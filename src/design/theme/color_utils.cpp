/*
 * Does the colour arithmetic of the theme on 8-bit channels, returning new colours and leaving the
 * arguments unchanged.
 */
#include "design/theme/color_utils.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Rounds to nearest: 0 to 255 at t = 0.5 gives 127.5 and so 128. A t outside 0..1 extrapolates,
// which is why the result is clamped.
int lerpChannel(int a, int b, double t) {
  const double v = a + (b - a) * t;
  return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

}  // namespace

QColor withOpacity(const QColor& color, double opacity) {
  QColor out = color;
  out.setAlpha(static_cast<int>(std::lround(255.0 * std::clamp(opacity, 0.0, 1.0))));
  return out;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

QColor alphaBlend(const QColor& foreground, const QColor& background) {
  const int alpha = foreground.alpha();
  // Returning early also keeps outAlpha below from being zero when both colours are fully
  // transparent, so the divisions are defined.
  if (alpha == 0) return background;
  const int invAlpha = 255 - alpha;
  int backAlpha = background.alpha();
  // Over an opaque background the result is opaque and the divisor is simply 255. Integer division
  // drops the fraction.
  if (backAlpha == 255) {
    return QColor((alpha * foreground.red() + invAlpha * background.red()) / 255,
                  (alpha * foreground.green() + invAlpha * background.green()) / 255,
                  (alpha * foreground.blue() + invAlpha * background.blue()) / 255, 255);
  }
  // The background counts only as far as the foreground lets it through: alpha 51 over alpha 64
  // leaves 64 × 204 / 255 = 51, for a total of 102.
  backAlpha = (backAlpha * invAlpha) / 255;
  const int outAlpha = alpha + backAlpha;
  return QColor((foreground.red() * alpha + background.red() * backAlpha) / outAlpha,
                (foreground.green() * alpha + background.green() * backAlpha) / outAlpha,
                (foreground.blue() * alpha + background.blue() * backAlpha) / outAlpha, outAlpha);
}

}  // namespace tamrix
