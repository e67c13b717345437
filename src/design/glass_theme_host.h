#pragma once

#include "design/glass_style.h"

#include <QPointer>
#include <QWidget>

namespace tamrix {

class ThemeProvider;
class PerformanceSettingsProvider;

// The root of a widget tree that paints in one glass style. The application puts one at the
// top of each window and fills it from the theme; the gallery holds a light and a dark one side
// by side. Changing the style repaints everything below.
class GlassThemeHost : public QWidget {
  Q_OBJECT
public:
  explicit GlassThemeHost(const GlassStyle& style = GlassStyle::darkStyle(), QWidget* parent = nullptr);

  const GlassStyle& glassStyle() const { return _style; }
  void setGlassStyle(const GlassStyle& style);
  // Keeps the style equal to the provider's current theme (with the performance settings and
  // the button scale), following every change of either.
  void followTheme(ThemeProvider* theme, PerformanceSettingsProvider* performance = nullptr);

Q_SIGNALS:
  void glassStyleChanged();

private:
  void _refreshFromTheme();

  GlassStyle _style;
  QPointer<ThemeProvider> _theme;
  QPointer<PerformanceSettingsProvider> _performance;
};

// The style of the nearest `GlassThemeHost` above `widget` (the widget itself included), or the
// process default when there is none.
const GlassStyle& glassStyleOf(const QWidget* widget);
// The process default, used by widgets outside any host.
void setDefaultGlassStyle(const GlassStyle& style);

}  // namespace tamrix
