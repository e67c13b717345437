/*
 * Turns a built theme and the performance settings into the one GlassStyle value that widgets
 * paint from, and applies those settings to requested blurs. Fields that glassStyleFromTheme does
 * not assign, such as the accents and durations, keep their in-class defaults. The two default
 * styles go through the same path from a preset config.
 */
#include "design/glass_style.h"

#include "design/theme/custom_theme_config.h"

#include <algorithm>

namespace tamrix {

double GlassStyle::clampBlurSigma(double sigma) const {
  // The multiplier acts before the cap: at low quality with strength 1.0, a sigma of 20 becomes 8
  // and is then cut to 6; otherwise it is cut to 14.
  return std::clamp(sigma * effectiveBlurSigmaMultiplier(), 0.0, maxAllowedBlurSigma());
}

QColor withAlpha(const QColor& c, double alpha) {
  QColor out = c;
  out.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
  return out;
}

GlassStyle glassStyleFromTheme(const AppTheme& theme, const GlassPerformance& performance, double buttonScale) {
  GlassStyle s;
  s.dark = theme.isDark();
  s.scheme = theme.colorScheme;
  s.tamrixColors = theme.tamrixColors;
  const DesignTokens& tokens = DesignTokens::of(theme);
  s.tokens = tokens.colors;
  s.spacing = tokens.spacing;
  // Cards take the theme's card shape; the other frames keep the radii their views fix.
  if (theme.surfaceRadius > 0) s.cardRadius = theme.surfaceRadius;
  s.buttonScale = buttonScale;
  s.iconSize = theme.iconSize;
  s.effectsQuality = performance.effectsQuality;
  s.reduceShadows = performance.reduceShadows;
  s.reduceAnimations = performance.reduceAnimations;
  s.gridEnabled = performance.gridEnabled;
  s.blurStrengthMultiplier = performance.blurStrengthMultiplier;
  return s;
}

namespace {
// Passes no performance settings, so effects stay at automatic quality, unreduced, with a button
// scale of 1.0.
GlassStyle defaultStyle(Brightness brightness) {
  CustomThemeConfig config;
  config.presetId = QStringLiteral("tamrix_default");
  return glassStyleFromTheme(AppTheme::build(config, brightness));
}
}  // namespace

GlassStyle GlassStyle::darkStyle() { return defaultStyle(Brightness::dark); }

GlassStyle GlassStyle::light() { return defaultStyle(Brightness::light); }

}  // namespace tamrix
