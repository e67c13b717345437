#pragma once

#include "design/glass_style.h"

#include <QWidget>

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

Q_SIGNALS:
  void glassStyleChanged();

private:
  GlassStyle _style;
};

// The style of the nearest `GlassThemeHost` above `widget` (the widget itself included), or the
// process default when there is none.
const GlassStyle& glassStyleOf(const QWidget* widget);
// The process default, used by widgets outside any host.
void setDefaultGlassStyle(const GlassStyle& style);

}  // namespace tamrix
