#pragma once

#include "design/theme/app_theme.h"
#include "design/theme/theme_extension.h"

#include <QColor>
#include <QEasingCurve>

#include <array>
#include <chrono>
#include <vector>

namespace tamrix {

// The design tokens the components read through `DesignTokens::of(theme)`.

struct ColorTokens {
  QColor accent;
  QColor accentSecondary;
  // At least two colours; interpolation keeps exactly two.
  std::vector<QColor> accentGradient;
  QColor backgroundStart;
  QColor backgroundMid;
  QColor backgroundEnd;
  QColor glassFill;
  QColor glassBorder;
  QColor foreground;
  QColor foregroundSecondary;
  QColor foregroundTertiary;
  QColor success;
  QColor warning;
  QColor error;
  QColor info;
  QColor bubbleOutgoing;
  QColor bubbleIncoming;
  QColor onBubbleOutgoing;
  QColor onBubbleIncoming;
  QColor hairline;
  QColor shadow;

  static ColorTokens lerp(const ColorTokens& a, const ColorTokens& b, double t);
  bool operator==(const ColorTokens& other) const;
};

// Colours a few components keep whatever the theme says: the dark set's accent and surfaces where
// a component is always dark (the calendar popover), the system tints of the filled buttons, the
// light background's gradient stops. Named once here so that no widget holds a colour literal.
struct FixedColors {
  // The dark set's accents and surfaces.
  static QColor accentCyan();
  static QColor accentViolet();
  static QColor darkBase();
  static QColor darkSurface();
  static QColor onAccent();
  // The filled buttons' tints: the set's success and error, and the system blue (the dark set's
  // accent is cyan, the buttons keep blue).
  static QColor systemBlue(bool dark);
  static QColor systemGreen(bool dark);
  static QColor systemRed(bool dark);
  // The light background's four gradient stops, top left to bottom right.
  static std::array<QColor, 4> lightBackgroundStops();
};

struct SpacingTokens {
  double xxs = 4, xs = 8, sm = 12, md = 16, lg = 20, xl = 24, xxl = 32;
  bool operator==(const SpacingTokens&) const = default;
};

struct RadiusTokens {
  double xs = 8, sm = 12, md = 16, lg = 20, xl = 24, pill = 999;
  bool operator==(const RadiusTokens&) const = default;
};

// A cubic Bézier easing from (0, 0) to (1, 1) through two control points.
struct CubicCurve {
  double x1, y1, x2, y2;
  QEasingCurve toEasingCurve() const;
  bool operator==(const CubicCurve&) const = default;
};

struct MotionTokens {
  std::chrono::milliseconds fast{150}, normal{250}, slow{400}, slower{600};
  CubicCurve easeOutCubic{0.215, 0.61, 0.355, 1.0};
  CubicCurve easeOutBack{0.175, 0.885, 0.32, 1.275};
  CubicCurve easeOut{0.0, 0.0, 0.58, 1.0};
  bool operator==(const MotionTokens&) const = default;
};

struct ElevationTokens {
  double none = 0, sm = 4, md = 8, lg = 16, xl = 24;
  bool operator==(const ElevationTokens&) const = default;
};

// The keyboard focus ring of every control: a band in the theme's accent along the control's own
// shape, just inside its edge, with a thin line of the page colour inside it so that it reads on
// filled and on clear controls alike.
struct FocusRingTokens {
  double width = 2;
  double inset = 1;
  double contrastWidth = 1.5;
  bool operator==(const FocusRingTokens&) const = default;
};

struct BlurTokens {
  double sm = 10, lg = 20;
  bool operator==(const BlurTokens&) const = default;
};

struct OpacityTokens {
  double disabled = 0.38, medium = 0.6, subtle = 0.1, faint = 0.05, overlay = 0.2;
  bool operator==(const OpacityTokens&) const = default;
};

class DesignTokens : public ThemeExtension {
public:
  ColorTokens colors;
  SpacingTokens spacing;
  RadiusTokens radius;
  MotionTokens motion;
  ElevationTokens elevation;
  BlurTokens blur;
  OpacityTokens opacity;

  static const DesignTokens& dark();
  static const DesignTokens& light();
  // The tokens of a theme. The built themes carry none of their own, so this is the built-in set
  // of the theme's brightness.
  static const DesignTokens& of(const AppTheme& theme);

  // With another `DesignTokens`: the colours interpolated at t and the standard other groups
  // (neither operand's). With anything else (or none): this set unchanged.
  DesignTokens lerp(const ThemeExtension* other, double t) const;

  bool operator==(const DesignTokens& other) const;
};

}  // namespace tamrix
