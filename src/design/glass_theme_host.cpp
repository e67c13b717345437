#include "design/glass_theme_host.h"

#include "design/interface_settings_button_scale.h"
#include "providers/performance_settings_provider.h"
#include "providers/theme_provider.h"

#include <QCoreApplication>
#include <QEvent>

namespace tamrix {

namespace {
GlassStyle& defaultStyle() {
  static GlassStyle style = GlassStyle::darkStyle();
  return style;
}
}  // namespace

GlassThemeHost::GlassThemeHost(const GlassStyle& style, QWidget* parent) : QWidget(parent), _style(style) {}

void GlassThemeHost::setGlassStyle(const GlassStyle& style) {
  _style = style;
  Q_EMIT glassStyleChanged();
  // Views that keep colours of their own (text inputs) take them again on a style change.
  const auto children = findChildren<QWidget*>();
  for (QWidget* w : children) {
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(w, &change);
    w->update();
  }
  update();
}

void GlassThemeHost::followTheme(ThemeProvider* theme, PerformanceSettingsProvider* performance) {
  if (_theme) disconnect(_theme, nullptr, this, nullptr);
  if (_performance) disconnect(_performance, nullptr, this, nullptr);
  _theme = theme;
  _performance = performance;
  if (theme) connect(theme, &ThemeProvider::changed, this, &GlassThemeHost::_refreshFromTheme);
  if (performance) {
    connect(performance, &PerformanceSettingsProvider::changed, this, &GlassThemeHost::_refreshFromTheme);
  }
  _refreshFromTheme();
}

void GlassThemeHost::_refreshFromTheme() {
  if (!_theme) return;
  GlassStyle style = glassStyleFromTheme(_theme->currentTheme(), _performance,
                                         InterfaceSettingsButtonScale::buttonScale(_theme.data()));
  // Much of the appearance is not the glass style (the interface scale is the text size, the
  // bubble style is the conversation's): a change of it leaves every view below as it was, so
  // nothing is told to restyle, lay out and repaint the whole window again.
  if (style == _style) return;
  setGlassStyle(style);
}

const GlassStyle& glassStyleOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<const GlassThemeHost*>(w)) return host->glassStyle();
  }
  return defaultStyle();
}

void setDefaultGlassStyle(const GlassStyle& style) { defaultStyle() = style; }

}  // namespace tamrix
