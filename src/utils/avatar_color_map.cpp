/*
 * Derives avatar colours from text alone, so the same name gives the same colours without anything
 * being stored. resolve maps characters to palette entries through colorFor and compares their
 * luminance; where two are too close, it shifts one in HSL. lighten, darken and skittlesGradient
 * share that path: toHsl, a clamped change, then fromHsl.
 */
#include "utils/avatar_color_map.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// HSL over doubles, so that a lightened or darkened colour lands on the same 8-bit value on every
// device (QColor keeps HSL in 16-bit steps and would round differently).
struct Hsl {
  double hue = 0;  // degrees
  // Saturation, lightness and alpha run from 0 to 1.
  double saturation = 0;
  double lightness = 0;
  double alpha = 1;
};

Hsl toHsl(const QColor& color) {
  const double r = color.red() / 255.0, g = color.green() / 255.0, b = color.blue() / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double delta = max - min;
  double hue = 0;
  if (delta != 0) {
    if (max == r)
      hue = 60.0 * std::fmod((g - b) / delta, 6.0);
    else if (max == g)
      hue = 60.0 * ((b - r) / delta + 2);
    else
      hue = 60.0 * ((r - g) / delta + 4);
    // A red maximum with more blue than green gives a negative angle: (255, 0, 128) comes to about
    // -30 and wraps to 330.
    if (hue < 0) hue += 360.0;
  }
  const double lightness = (max + min) / 2;
  // White is handled apart because its divisor is 0. Black divides 0 by 0, and the NaN passes
  // through clamp01 and becomes 0 on the next line.
  const double saturation = lightness == 1.0 ? 0.0 : clamp01(delta / (1.0 - std::abs(2 * lightness - 1)));
  return {hue, std::isnan(saturation) ? 0.0 : saturation, lightness, color.alphaF()};
}

QColor fromHsl(const Hsl& hsl) {
  // Each 60-degree sector has one channel at full chroma, one at the secondary value and one at 0;
  // match then lifts all three to the wanted lightness. Hue 90 with saturation 1 and lightness 0.5
  // has chroma 1, secondary 0.5 and match 0, giving (128, 255, 0).
  const double chroma = (1.0 - std::abs(2 * hsl.lightness - 1)) * hsl.saturation;
  const double h = hsl.hue / 60.0;
  const double secondary = chroma * (1.0 - std::abs(std::fmod(h, 2.0) - 1));
  const double match = hsl.lightness - chroma / 2;
  double r = 0, g = 0, b = 0;
  if (hsl.hue < 60) {
    r = chroma, g = secondary;
  } else if (hsl.hue < 120) {
    r = secondary, g = chroma;
  } else if (hsl.hue < 180) {
    g = chroma, b = secondary;
  } else if (hsl.hue < 240) {
    g = secondary, b = chroma;
  } else if (hsl.hue < 300) {
    r = secondary, b = chroma;
  } else {
    r = chroma, b = secondary;
  }
  auto channel = [match](double v) { return static_cast<int>(std::lround(clamp01(v + match) * 255)); };
  QColor out(channel(r), channel(g), channel(b));
  out.setAlphaF(hsl.alpha);
  return out;
}

// Undoes the sRGB gamma, since luminance weights apply to linear light; channels 0 to 10 fall on
// the straight part of the curve.
double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

// Colours are chosen by position, so reordering or inserting entries changes the avatars people
// already have.
const std::array<QColor, AvatarColorMap::kPaletteSize>& AvatarColorMap::palette() {
  static const std::array<QColor, kPaletteSize> colors = {
      QColor(0x7ED4BC), QColor(0x81D8A8), QColor(0x82B6E0), QColor(0xB89DD6), QColor(0xE88E8E), QColor(0xF2C06B),
      QColor(0x6DBF8B), QColor(0xEEA96E), QColor(0x6FA8D4), QColor(0xA97DC8), QColor(0xE88AAF), QColor(0x6BC8D6),
      QColor(0x9B7CC8), QColor(0xEF9A7A), QColor(0x6DC0B3), QColor(0xB49A8C), QColor(0xF4B86A), QColor(0x88C99A),
      QColor(0x78BDE8), QColor(0xD5D87C), QColor(0x94ACBA), QColor(0xD68A8A), QColor(0x6DB8C0), QColor(0xC97DA0),
      QColor(0x7CB88E), QColor(0x8E9AD4), QColor(0xBA8FCC), QColor(0x7BBFB0), QColor(0xE09494), QColor(0x86B8E0),
      QColor(0xEEA48A), QColor(0x8FC4A0), QColor(0xA48DC8)};
  return colors;
}

// Latin letters, Cyrillic letters and digits each count from 0, so "C", the third Cyrillic capital
// and "2" all give 2. Other characters, including the Cyrillic letter at 0x401, which lies outside
// the main range, use their code modulo the palette size.
int AvatarColorMap::charIndex(const QString& text) {
  if (text.isEmpty()) return 0;
  const char16_t c = text.toUpper().at(0).unicode();
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= 0x410 && c <= 0x42F) return c - 0x410;
  if (c >= u'0' && c <= u'9') return c - u'0';
  return c % kPaletteSize;
}

QColor AvatarColorMap::colorFor(const QString& text) {
  if (text.isEmpty()) return palette()[0];
  return palette()[static_cast<size_t>(charIndex(text) % kPaletteSize)];
}

double AvatarColorMap::luminance(const QColor& color) {
  return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

QColor AvatarColorMap::lighten(const QColor& color, double amount) {
  Hsl hsl = toHsl(color);
  // The amount is an absolute step in lightness, not a share of it; past 1 the result is white.
  hsl.lightness = clamp01(hsl.lightness + amount);
  return fromHsl(hsl);
}

QColor AvatarColorMap::darken(const QColor& color, double amount) {
  Hsl hsl = toHsl(color);
  hsl.lightness = clamp01(hsl.lightness - amount);
  return fromHsl(hsl);
}

AvatarColors AvatarColorMap::resolve(const std::optional<QString>& name, const std::optional<QString>& id) {
  QString source = name ? name->trimmed() : QString();
  // The id stands in for a missing or blank name, and "?" for both, so source has at least one
  // character below.
  if (source.isEmpty()) source = id.value_or(QString());
  if (source.isEmpty()) source = QStringLiteral("?");
  const QString first = source.left(1);
  AvatarColors colors;
  colors.background = colorFor(first);
  const double backgroundLuminance = luminance(colors.background);
  if (source.size() >= 2) {
    colors.foreground = colorFor(source.mid(1, 1));
    // Without this shift a name whose first two characters match would be drawn in its own
    // background colour. For "Anna" the luminances are about 0.55 and 0.43, closer than 0.25, and
    // the background is above 0.5, so the foreground is darkened.
    if (std::abs(backgroundLuminance - luminance(colors.foreground)) < 0.25) {
      colors.foreground = backgroundLuminance > 0.5 ? darken(colors.foreground) : lighten(colors.foreground);
    }
  } else {
    colors.foreground = backgroundLuminance > 0.55 ? QColor(0x2A2A3E) : QColor(Qt::white);
  }
  colors.letter = first.toUpper();
  return colors;
}

QRadialGradient AvatarColorMap::skittlesGradient(const QColor& base) {
  const Hsl hsl = toHsl(base);
  Hsl light = hsl;
  light.lightness = clamp01(hsl.lightness + 0.22);
  light.saturation = clamp01(hsl.saturation - 0.05);
  Hsl dark = hsl;
  dark.lightness = clamp01(hsl.lightness - 0.18);
  dark.saturation = clamp01(hsl.saturation + 0.08);
  // Centre (-0.35, -0.35) of a box running from -1 to 1 on each side; radius 0.85 of the box.
  const QPointF centre((1 - 0.35) / 2, (1 - 0.35) / 2);
  QRadialGradient gradient(centre, 0.85);
  // Coordinates are fractions of the painted shape's bounding box, so one gradient fits an avatar
  // of any size.
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  gradient.setColorAt(0.0, fromHsl(light));
  // The middle stop takes the base colour itself, sparing it the rounding of a trip through HSL.
  gradient.setColorAt(0.55, base);
  gradient.setColorAt(1.0, fromHsl(dark));
  return gradient;
}

}  // namespace tamrix
