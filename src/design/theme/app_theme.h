#pragma once

#include "design/theme/app_color_scheme.h"
#include "design/theme/custom_theme_config.h"
#include "design/theme/tamrix_colors.h"
#include "platform/desktop/brightness.h"

namespace tamrix {

// One complete theme (light or dark) as the widgets read it: the colour scheme, the
// application's own colours, and the sizes that the appearance settings scale.
struct AppTheme {
  Brightness brightness = Brightness::dark;
  AppColorScheme colorScheme;
  TamrixColors tamrixColors;

  // Icons of the general and primary icon themes, the navigation bar and the floating button.
  double iconSize = 24.0;
  // Navigation indicator, floating button, text-input outline, every kind of button, chips, list
  // tiles and menu buttons.
  double controlRadius = 8.0;
  // Cards, dialogs, pop-up menus and menus.
  double surfaceRadius = 12.0;
  // Bottom sheets: the two top corners (the bottom corners are square).
  double bottomSheetTopRadius = 12.0;

  // Text inputs: outlined, not filled, not dense, labels float when needed.
  bool inputOutlined = true;
  bool inputFilled = false;
  bool inputDense = false;
  bool useMaterial3 = true;

  bool isDark() const { return brightness == Brightness::dark; }

  // Builds the theme of `brightness` from the configuration: the preset's palette over a scheme
  // seeded from its primary when the configuration names a preset, else a scheme seeded from
  // `primaryColor`.
  static AppTheme build(const CustomThemeConfig& config, Brightness brightness);
};

}  // namespace tamrix
