#pragma once

#include <QColor>
#include <QPointF>

#include <optional>

namespace tamrix {

// How much the effects may cost: `autoQuality` counts as high.
enum class GlassEffectsQuality { autoQuality, high, low };

// One shadow of a glass surface: colour (with its alpha), offset and blur radius.
struct GlassShadow {
  QColor color;
  QPointF offset;
  double blur = 0;
};

// Everything the glass kit paints from: the colour scheme, the kit's token colours, radii,
// spacing, durations and the performance choices. One value per theme; widgets read it from the
// nearest `GlassThemeHost` (see `glassStyleOf`), so light and dark can live side by side.
struct GlassStyle {
  bool dark = true;

  // Colour scheme.
  QColor primary;
  QColor secondary;
  QColor surface;
  QColor surfaceVariant;
  QColor background;
  QColor onSurface;
  QColor onSurfaceVariant;
  QColor outlineVariant;
  QColor error;
  QColor shadow;

  // The kit's own colours.
  QColor accent;          // 0xFF00D9FF, the kit's fixed accent
  QColor accentViolet;    // 0xFF8A2BE2, its second gradient colour
  QColor mutedFill;       // tokens: glass fill of states and skeletons
  QColor hairline;        // tokens: glass border of states
  QColor glassOutline;    // border of glass panels
  QColor glassFill;       // fill of glass panels
  QColor destructive;     // red accent of destructive actions (red A200)
  QColor destructiveEnd;  // deep orange 500, the end of the destructive gradient

  // Radii.
  double cardRadius = 20;
  double barRadius = 18;
  double dialogRadius = 24;
  double sheetRadius = 22;
  double fieldRadius = 14;
  double buttonRadius = 14;

  // Spacing scale (4, 8, 12, 16, 20, 24, 32).
  double spaceXs = 4, spaceS = 8, spaceM = 12, spaceL = 16, spaceXl = 20, spaceXxl = 24, spaceXxxl = 32;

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
  // Font family of the kit's texts; empty for the application font.
  QString fontFamily;

  // Performance settings.
  GlassEffectsQuality effectsQuality = GlassEffectsQuality::autoQuality;
  bool reduceShadows = false;
  bool reduceAnimations = false;
  bool gridEnabled = true;
  double blurStrengthMultiplier = 1.0;

  bool isLowQuality() const { return effectsQuality == GlassEffectsQuality::low; }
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

  static GlassStyle light();
  static GlassStyle darkStyle();
  static GlassStyle forDark(bool dark) { return dark ? darkStyle() : light(); }
};

// `c` with its alpha replaced by `alpha` (0..1).
QColor withAlpha(const QColor& c, double alpha);

}  // namespace tamrix
