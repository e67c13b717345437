#pragma once

#include "design/theme/app_color_scheme.h"
#include "design/theme/decoration_specs.h"

namespace tamrix {

// The glass decorations of bars, panels, dialogs and message bubbles. Holds only statics.
class LiquidGlassTheme {
public:
  LiquidGlassTheme() = delete;

  static GradientSpec dialogGradient(const AppColorScheme& scheme, bool dark);
  static BorderSpec glassBorderStyle(bool dark);
  static std::vector<ShadowSpec> dialogShadow(bool dark);
  static BoxDecorationSpec glassDecoration(const AppColorScheme& scheme, bool dark);
  static BoxDecorationSpec glassBarDecoration(const AppColorScheme& scheme, bool dark, double radius);

  // Bubble shadows: made once, on first use, and shared.
  static const ShadowSpec& myBubbleShadow();
  static const ShadowSpec& otherBubbleShadow();
  static const ShadowSpec& lightOtherBubbleShadow();
};

}  // namespace tamrix
