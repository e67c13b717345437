#pragma once

#include "design/theme/app_theme_preset.h"
#include "design/theme/theme_extension.h"
#include "platform/desktop/brightness.h"

#include <QColor>

namespace tamrix {

// The application's six own colours, carried by every built theme.
class TamrixColors : public ThemeExtension {
public:
  QColor success;
  QColor warning;
  QColor info;
  QColor error;
  // Border of the glass containers.
  QColor glassOutline;
  QColor glassFill;

  static TamrixColors light();
  static TamrixColors dark();
  // The base set of `brightness` with the glass colours taken from the preset's palette.
  static TamrixColors fromPreset(const AppThemePresetData& preset, Brightness brightness);

  // Pairwise interpolation with another `TamrixColors`; any other extension (or none) gives
  // this set unchanged.
  TamrixColors lerp(const ThemeExtension* other, double t) const;

  bool operator==(const TamrixColors& other) const;
};

}  // namespace tamrix
