#include "design/glass_theme_host.h"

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
  const auto children = findChildren<QWidget*>();
  for (QWidget* w : children) w->update();
  update();
}

const GlassStyle& glassStyleOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<const GlassThemeHost*>(w)) return host->glassStyle();
  }
  return defaultStyle();
}

void setDefaultGlassStyle(const GlassStyle& style) { defaultStyle() = style; }

}  // namespace tamrix
