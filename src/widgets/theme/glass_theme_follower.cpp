#include "widgets/theme/glass_theme_follower.h"

#include "design/glass_theme_host.h"
#include "providers/performance_settings_provider.h"
#include "providers/theme_provider.h"
#include "widgets/theme/interface_settings_button_scale.h"

namespace tamrix {

GlassThemeFollower* GlassThemeFollower::follow(GlassThemeHost* host, ThemeProvider* theme,
                                               PerformanceSettingsProvider* performance) {
  if (!host) return nullptr;
  // One follower per host: following again replaces what the host followed before.
  const auto previous = host->findChildren<GlassThemeFollower*>(QString(), Qt::FindDirectChildrenOnly);
  for (GlassThemeFollower* old : previous) delete old;
  return new GlassThemeFollower(host, theme, performance);
}

GlassPerformance GlassThemeFollower::performanceOf(const PerformanceSettingsProvider* performance) {
  GlassPerformance out;
  if (!performance) return out;
  out.effectsQuality = performance->effectsQuality();
  out.reduceShadows = performance->reduceShadows();
  out.reduceAnimations = performance->reduceAnimations();
  out.gridEnabled = performance->enableGrid();
  out.blurStrengthMultiplier = performance->blurSigmaMultiplier();
  return out;
}

GlassThemeFollower::GlassThemeFollower(GlassThemeHost* host, ThemeProvider* theme,
                                       PerformanceSettingsProvider* performance)
    : QObject(host), _host(host), _theme(theme), _performance(performance) {
  if (theme) connect(theme, &ThemeProvider::changed, this, &GlassThemeFollower::_refresh);
  if (performance) connect(performance, &PerformanceSettingsProvider::changed, this, &GlassThemeFollower::_refresh);
  _refresh();
}

void GlassThemeFollower::_refresh() {
  if (!_theme) return;
  GlassStyle style = glassStyleFromTheme(_theme->currentTheme(), performanceOf(_performance.data()),
                                         InterfaceSettingsButtonScale::buttonScale(_theme.data()));
  // Much of the appearance is not the glass style (the interface scale is the text size, the
  // bubble style is the conversation's): a change of it leaves every view below as it was, so
  // nothing is told to restyle, lay out and repaint the whole window again.
  if (style == _host->glassStyle()) return;
  _host->setGlassStyle(style);
}

}  // namespace tamrix
