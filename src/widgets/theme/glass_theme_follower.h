#pragma once

#include "design/glass_style.h"

#include <QObject>
#include <QPointer>

namespace tamrix {

class GlassThemeHost;
class PerformanceSettingsProvider;
class ThemeProvider;

// Keeps a glass host's style equal to the theme provider's current theme, with the performance
// settings and the interface button scale, following every change of either. The glass kit knows
// no provider: this is where the settings become the kit's values. It lives as a child of the
// host, so it ends with it.
class GlassThemeFollower : public QObject {
  Q_OBJECT
public:
  // Starts following (a follower the host had before stops); `performance` may be null.
  static GlassThemeFollower* follow(GlassThemeHost* host, ThemeProvider* theme,
                                    PerformanceSettingsProvider* performance = nullptr);

  // The kit's values of the settings; the defaults without a provider.
  static GlassPerformance performanceOf(const PerformanceSettingsProvider* performance);

private:
  GlassThemeFollower(GlassThemeHost* host, ThemeProvider* theme, PerformanceSettingsProvider* performance);
  void _refresh();

  GlassThemeHost* _host;
  QPointer<ThemeProvider> _theme;
  QPointer<PerformanceSettingsProvider> _performance;
};

}  // namespace tamrix
