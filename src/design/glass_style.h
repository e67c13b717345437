#pragma once

#include "design/design_tokens.h"
#include "design/theme/app_color_scheme.h"
#include "design/theme/app_theme.h"
#include "design/theme/effects_quality.h"
#include "design/theme/tamrix_colors.h"

#include <QColor>
#include <QPointF>

#include <optional>

namespace tamrix {

// One shadow of a glass surface: colour (with its alpha), offset and blur radius.
struct GlassShadow {
  QColor color;
  QPointF offset;
  double blur = 0;
};

// Everything the glass kit paints from, in the theme's own terms: the colour scheme, the
// application colours and the design tokens of the current theme, the kit's fixed accents, its
// radii and durations, and the performance settings. One value per theme; widgets read it from
// the nearest `GlassThemeHost` (see `glassStyleOf`), so light and dark can live side by side.
// `glassStyleFromTheme` fills it from a built theme.
struct GlassStyle {
  bool dark = true;

  AppColorScheme scheme;
  TamrixColors tamrixColors;
  // Of the tokens the kit reads `glassFill` (the muted fill of states and skeletons) and
  // `glassBorder` (their hairline border and the shimmer's highlight).
  ColorTokens tokens;

  // The kit's own fixed colours.
  QColor accent = QColor::fromRgba(0xFF00D9FF);          // accent of frames, fields, popovers
  QColor accentViolet = QColor::fromRgba(0xFF8A2BE2);    // its second gradient colour
  QColor destructive = QColor::fromRgba(0xFFFF5252);     // red A200 of destructive actions
  QColor destructiveEnd = QColor::fromRgba(0xFFFF5722);  // deep orange 500, end of their gradient

  // Radii.
  double cardRadius = 20;
  double barRadius = 18;
  double dialogRadius = 24;
  double sheetRadius = 22;
  double fieldRadius = 14;
  double buttonRadius = 14;

  SpacingTokens spacing;

  // Durations in milliseconds.
  int searchFadeMs = 200;
  int cardPressInMs = 100;
  int cardPressOutMs = 180;
  int longPressInMs = 300;
  int longPressOutMs = 120;
  int longPressDelayMs = 350;
  int shimmerPeriodMs = 1200;
  int popoverEnterMs = 220;
  int popoverExitMs = 140;
  int surfaceEnterMs = 250;

  // Interface scale of buttons and icon rows.
  double buttonScale = 1.0;
  // The theme's icon size (the interface settings' icon scale of 24); none outside a theme.
  std::optional<double> iconSize;
  // Font family of the kit's texts; empty for the application font.
  QString fontFamily;

  // Performance settings.
  EffectsQuality effectsQuality = EffectsQuality::autoQuality;
  bool reduceShadows = false;
  bool reduceAnimations = false;
  bool gridEnabled = true;
  double blurStrengthMultiplier = 1.0;

  bool isLowQuality() const { return effectsQuality == EffectsQuality::low; }
  bool effectiveReduceShadows() const { return isLowQuality() || reduceShadows; }
  bool effectiveReduceAnimations() const { return isLowQuality() || reduceAnimations; }
  double maxAllowedBlurSigma() const { return isLowQuality() ? 6 : 14; }
  double effectiveBlurSigmaMultiplier() const {
    return isLowQuality() ? 0.4 * blurStrengthMultiplier : blurStrengthMultiplier;
  }
  // A requested blur sigma as the settings allow it.
  double clampBlurSigma(double sigma) const;
  // An animation's duration, zero when animations are reduced.
  int duration(int ms) const { return effectiveReduceAnimations() ? 0 : ms; }

  // The default preset's light and dark themes.
  static GlassStyle light();
  static GlassStyle darkStyle();
  static GlassStyle forDark(bool dark) { return dark ? darkStyle() : light(); }

  bool operator==(const GlassStyle&) const = default;
};

// The performance settings the kit paints by, as values: whoever owns the settings fills them.
struct GlassPerformance {
  EffectsQuality effectsQuality = EffectsQuality::autoQuality;
  bool reduceShadows = false;
  bool reduceAnimations = false;
  bool gridEnabled = true;
  double blurStrengthMultiplier = 1.0;
};

// The style of a built theme, with the performance settings and the interface button scale.
GlassStyle glassStyleFromTheme(const AppTheme& theme, const GlassPerformance& performance = {},
                               double buttonScale = 1.0);

// `c` with its alpha replaced by `alpha` (0..1).
QColor withAlpha(const QColor& c, double alpha);

}  // namespace tamrix
