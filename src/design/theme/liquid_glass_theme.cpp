/*
 * Composes the glass decorations from the scheme's surface colour, a fixed accent, and black or
 * white at set opacities. Dialogs combine the gradient, border and shadow helpers, while bars
 * build their own set. The dark flag selects the opacities and must agree with the scheme passed
 * in, as nothing here compares them.
 */
#include "design/theme/liquid_glass_theme.h"

#include "design/theme/color_utils.h"

namespace tamrix {

namespace {

// A constant, so glass borders and glows keep this colour whichever preset is active.
const QColor kAccent = argb(0xFF00D9FF);

}  // namespace

GradientSpec LiquidGlassTheme::dialogGradient(const AppColorScheme& scheme, bool dark) {
  GradientSpec g;
  g.begin = {-1.0, -1.0};
  g.end = {1.0, 1.0};
  // In the dark theme the second stop is a fixed colour, so only the first one follows the scheme.
  g.colors = {withOpacity(scheme.surface, dark ? 0.92 : 0.98),
              dark ? withOpacity(argb(0xFF12121A), 0.88) : withOpacity(scheme.surface, 0.95)};
  return g;
}

BorderSpec LiquidGlassTheme::glassBorderStyle(bool dark) { return {withOpacity(kAccent, dark ? 0.25 : 0.18), 1.5}; }

std::vector<ShadowSpec> LiquidGlassTheme::dialogShadow(bool dark) {
  // The first shadow has no offset and glows evenly on all sides; the second falls 12 below.
  return {{withOpacity(kAccent, dark ? 0.15 : 0.10), {0, 0}, 24},
          {withOpacity(Qt::black, dark ? 0.40 : 0.20), {0, 12}, 24}};
}

BoxDecorationSpec LiquidGlassTheme::glassDecoration(const AppColorScheme& scheme, bool dark) {
  return {dialogGradient(scheme, dark), 18.0, glassBorderStyle(dark), dialogShadow(dark)};
}

BoxDecorationSpec LiquidGlassTheme::glassBarDecoration(const AppColorScheme& scheme, bool dark, double radius) {
  BoxDecorationSpec d;
  // Both points have x = 0, so the gradient runs straight from top to bottom, growing slightly
  // more transparent.
  d.gradient.begin = {0.0, -1.0};
  d.gradient.end = {0.0, 1.0};
  d.gradient.colors = {withOpacity(scheme.surface, dark ? 0.94 : 0.97),
                       withOpacity(scheme.surface, dark ? 0.90 : 0.93)};
  d.cornerRadius = radius;
  d.border = dark ? BorderSpec{withOpacity(Qt::white, 0.10), 1.0} : BorderSpec{withOpacity(Qt::black, 0.06), 1.2};
  d.shadows = {{withOpacity(Qt::black, dark ? 0.12 : 0.06), {0, 4}, 8}};
  if (!dark) {
    // With no blur and an upward offset of half a unit, this is a thin light edge along the top.
    d.shadows.push_back({withOpacity(Qt::white, 0.70), {0, -0.5}, 0});
    d.shadows.push_back({withOpacity(Qt::black, 0.03), {0, 1}, 1});
  }
  return d;
}

const ShadowSpec& LiquidGlassTheme::myBubbleShadow() {
  static const ShadowSpec shadow{withOpacity(kAccent, 0.25), {0, 4}, 14};
  return shadow;
}

const ShadowSpec& LiquidGlassTheme::otherBubbleShadow() {
  static const ShadowSpec shadow{withOpacity(Qt::black, 0.35), {0, 4}, 12};
  return shadow;
}

const ShadowSpec& LiquidGlassTheme::lightOtherBubbleShadow() {
  static const ShadowSpec shadow{withOpacity(Qt::black, 0.08), {0, 2}, 8};
  return shadow;
}

}  // namespace tamrix
