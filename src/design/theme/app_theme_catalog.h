#pragma once

#include "design/theme/app_theme_preset.h"

#include <QString>

#include <vector>

namespace tamrix {

// The built-in presets, in the order the preset gallery shows them.
class AppThemeCatalog {
public:
  static const std::vector<AppThemePresetData>& presets();
  // The preset with exactly this id, else `tamrix_default`; never none.
  static const AppThemePresetData& byId(const QString& id);
  static const AppThemePresetData& defaultPreset();
};

}  // namespace tamrix
