#pragma once

#include <QMetaObject>

class QWidget;

namespace tamrix {

class ThemeProvider;

// The icon scale by which buttons and icon rows size themselves: the current appearance
// configuration's `iconScale`, 1.0 without a provider.
class InterfaceSettingsButtonScale {
public:
  InterfaceSettingsButtonScale() = delete;

  static double buttonScale(const ThemeProvider* provider);
  // Reads the scale for `view` and keeps it current: the view is laid out and repainted again
  // whenever the provider announces a change. The connection ends with the view.
  static double buttonScale(QWidget* view, ThemeProvider* provider);
};

}  // namespace tamrix
