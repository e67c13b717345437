/*
 * Turns the appearance configuration into the theme of one brightness. A named preset supplies
 * both the palette and the application's own colours; without one, both come from the seed colour
 * and the base sets. The scales are applied last, identically on either path.
 */
#include "design/theme/app_theme.h"

#include "design/theme/app_theme_catalog.h"

namespace tamrix {

AppTheme AppTheme::build(const CustomThemeConfig& config, Brightness brightness) {
  AppTheme theme;
  theme.brightness = brightness;
  const bool dark = brightness == Brightness::dark;
  if (config.presetId) {
    const AppThemePresetData& preset = AppThemeCatalog::byId(*config.presetId);
    const AppThemePalette& p = preset.palette(dark);
    // Seeding comes first to fill the scheme roles for which the palette has no colour; the
    // assignments below must follow it to take precedence.
    AppColorScheme scheme = AppColorScheme::fromSeed(p.primary, brightness);
    scheme.primary = p.primary;
    scheme.onPrimary = p.onPrimary;
    scheme.secondary = p.secondary;
    scheme.tertiary = p.tertiary;
    scheme.surface = p.surface;
    scheme.onSurface = p.onSurface;
    scheme.surfaceTint = p.primary;
    theme.colorScheme = scheme;
    theme.tamrixColors = TamrixColors::fromPreset(preset, brightness);
  } else {
    theme.colorScheme = AppColorScheme::fromSeed(config.primaryColor, brightness);
    theme.tamrixColors = dark ? TamrixColors::dark() : TamrixColors::light();
  }
  theme.iconSize = 24.0 * config.iconScale;
  // At the default cornerRadius of 0.5 this gives 16 × 0.5 = 8, and the surfaces get 24 × 0.5 =
  // 12.
  theme.controlRadius = 16.0 * config.cornerRadius;
  theme.surfaceRadius = 24.0 * config.cornerRadius;
  theme.bottomSheetTopRadius = 24.0 * config.cornerRadius;
  return theme;
}

}  // namespace tamrix
