#pragma once

#include "design/glass_style.h"

#include <QWidget>

#include <cstdint>

namespace tamrix {

// The root of a widget tree that paints in one glass style. The application puts one at the
// top of each window and fills it from the theme; the gallery holds a light and a dark one side
// by side. Changing the style repaints everything below.
class GlassThemeHost : public QWidget {
  Q_OBJECT
public:
  explicit GlassThemeHost(const GlassStyle& style = GlassStyle::darkStyle(), QWidget* parent = nullptr);

  const GlassStyle& glassStyle() const { return _style; }
  void setGlassStyle(const GlassStyle& style);
  // Names this host's style as it stands: a new value, unlike any other host's, each time the style
  // is set.
  uint64_t glassStyleRevision() const { return _revision; }

Q_SIGNALS:
  void glassStyleChanged();

private:
  GlassStyle _style;
  uint64_t _revision;
};

// The style of the nearest `GlassThemeHost` above `widget` (the widget itself included), or the
// process default when there is none.
const GlassStyle& glassStyleOf(const QWidget* widget);
// The revision of the style `glassStyleOf(widget)` gives: what a kept picture drawn in that style
// names it by.
uint64_t glassStyleRevisionOf(const QWidget* widget);
// The process default, used by widgets outside any host.
void setDefaultGlassStyle(const GlassStyle& style);

}  // namespace tamrix
