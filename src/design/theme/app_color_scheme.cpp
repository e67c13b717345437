/*
 * Builds a full set of colour roles from one seed colour. The seed is taken from sRGB through
 * linear light and XYZ to lightness, chroma and hue, and its hue then feeds a handful of tonal
 * palettes with fixed chromas. Each role picks a tone from a palette by brightness, and the way
 * back to sRGB lowers the chroma wherever the colour would not fit.
 */
#include "design/theme/app_color_scheme.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Tone is CIE L* (0 black .. 100 white), as in the Material tonal palettes; hue and chroma are
// taken in CIE LCh(ab) under D65, which tracks the perceptual hue closely enough for a scheme.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
constexpr double kPi = 3.14159265358979323846;

double linearize(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double delinearize(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
double labF(double t) {
  // Below e the cube root gives way to a straight line that meets it at e, which keeps the slope
  // finite near black. labFInv uses the same constants, so the two undo each other.
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}
double labFInv(double f) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  const double f3 = f * f * f;
  return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

struct Lch {
  double l, c, h;
};

Lch toLch(const QColor& color) {
  const double r = linearize(color.redF()), g = linearize(color.greenF()), b = linearize(color.blueF());
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  const double l = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
  // atan2 gives -180 to 180 degrees, so a negative hue is moved up by a turn: -90 becomes 270. For
  // a grey seed a and b are close to zero and the hue is little more than rounding residue, yet
  // fromSeed still applies its fixed chromas to it.
  double h = std::atan2(bb, a) * 180.0 / kPi;
  if (h < 0) h += 360.0;
  return {l, std::hypot(a, bb), h};
}

// The sRGB colour of (tone, chroma, hue); false when it lies outside the sRGB gamut.
bool fromLch(double l, double c, double h, QColor* out) {
  const double rad = h * kPi / 180.0;
  const double a = c * std::cos(rad), b = c * std::sin(rad);
  const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  const double x = labFInv(fx) * kXn, y = labFInv(fy) * kYn, z = labFInv(fz) * kZn;
  const double lr = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double lg = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double lb = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  constexpr double eps = 1e-4;
  // The small tolerance keeps colours on the edge of the gamut, such as near-whites, from being
  // refused over rounding. On refusal out is left untouched, which the search in tone relies on.
  if (lr < -eps || lr > 1 + eps || lg < -eps || lg > 1 + eps || lb < -eps || lb > 1 + eps) return false;
  auto channel = [](double v) {
    return std::clamp(static_cast<int>(std::lround(delinearize(std::clamp(v, 0.0, 1.0)) * 255.0)), 0, 255);
  };
  *out = QColor(channel(lr), channel(lg), channel(lb));
  return true;
}

// A palette of one hue and chroma: tone t gives the colour with L* = t and, when that chroma does
// not fit the gamut at that tone, the largest chroma that does.
struct TonalPalette {
  double hue;
  double chroma;

  QColor tone(double t) const {
    // The ends are exact black and white whatever the hue, since no chroma fits there.
    if (t <= 0.0) return QColor(0, 0, 0);
    if (t >= 100.0) return QColor(255, 255, 255);
    QColor out;
    if (fromLch(t, chroma, hue, &out)) return out;
    double lo = 0.0, hi = chroma;
    // Grey at this tone is the starting result, so out holds a usable colour even if no chroma
    // tried below fits.
    fromLch(t, 0.0, hue, &out);
    // Bisection keeps lo at a chroma that fits and hi at one that does not. From a chroma of 36,
    // 24 halvings leave a gap of about 0.000002, far below one 8-bit step.
    for (int i = 0; i < 24; ++i) {
      const double mid = (lo + hi) / 2.0;
      QColor candidate;
      if (fromLch(t, mid, hue, &candidate)) {
        lo = mid;
        out = candidate;
      } else {
        hi = mid;
      }
    }
    return out;
  }
};

}  // namespace

AppColorScheme AppColorScheme::fromSeed(const QColor& seed, Brightness brightness) {
  const Lch s = toLch(seed);
  const TonalPalette primary{s.h, 36.0};
  const TonalPalette secondary{s.h, 16.0};
  // The remainder keeps the turned hue under 360: a seed hue of 330 gives 390, then 30.
  const TonalPalette tertiary{std::fmod(s.h + 60.0, 360.0), 24.0};
  const TonalPalette neutral{s.h, 6.0};
  const TonalPalette neutralVariant{s.h, 8.0};
  // Hue and chroma are fixed here, so error roles stay red whatever the seed.
  const TonalPalette error{25.0, 84.0};

  AppColorScheme c;
  c.brightness = brightness;
  const bool dark = brightness == Brightness::dark;
  // Arguments go light tone first, then dark. For primary (40, 80), a light scheme gets the darker
  // tone 40 and a dark one the lighter 80, with the matching on-colour at the opposite end for
  // contrast.
  auto pick = [dark](const TonalPalette& p, double lightTone, double darkTone) {
    return p.tone(dark ? darkTone : lightTone);
  };
  c.primary = pick(primary, 40, 80);
  c.onPrimary = pick(primary, 100, 20);
  c.primaryContainer = pick(primary, 90, 30);
  c.onPrimaryContainer = pick(primary, 10, 90);
  c.secondary = pick(secondary, 40, 80);
  c.onSecondary = pick(secondary, 100, 20);
  c.secondaryContainer = pick(secondary, 90, 30);
  c.onSecondaryContainer = pick(secondary, 10, 90);
  c.tertiary = pick(tertiary, 40, 80);
  c.onTertiary = pick(tertiary, 100, 20);
  c.tertiaryContainer = pick(tertiary, 90, 30);
  c.onTertiaryContainer = pick(tertiary, 10, 90);
  c.error = pick(error, 40, 80);
  c.onError = pick(error, 100, 20);
  c.errorContainer = pick(error, 90, 30);
  c.onErrorContainer = pick(error, 10, 90);
  c.background = pick(neutral, 98, 6);
  c.onBackground = pick(neutral, 10, 90);
  c.surface = pick(neutral, 98, 6);
  c.onSurface = pick(neutral, 10, 90);
  c.surfaceVariant = pick(neutralVariant, 90, 30);
  c.onSurfaceVariant = pick(neutralVariant, 30, 80);
  c.outline = pick(neutralVariant, 50, 60);
  c.outlineVariant = pick(neutralVariant, 80, 30);
  c.shadow = QColor(0, 0, 0);
  c.scrim = QColor(0, 0, 0);
  c.inverseSurface = pick(neutral, 20, 90);
  c.onInverseSurface = pick(neutral, 95, 20);
  c.inversePrimary = pick(primary, 80, 40);
  // Copies the finished role, so it has to come after primary is set.
  c.surfaceTint = c.primary;
  return c;
}

}  // namespace tamrix
