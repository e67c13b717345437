#include "design/glass_theme_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>

namespace tamrix {

namespace {
GlassStyle& themeHostDefaultStyle() {
  static GlassStyle style = GlassStyle::darkStyle();
  return style;
}
}  // namespace

GlassThemeHost::GlassThemeHost(const GlassStyle& style, QWidget* parent) : QWidget(parent), _style(style) {}

void GlassThemeHost::setGlassStyle(const GlassStyle& style) {
  _style = style;
  Q_EMIT glassStyleChanged();
  // Views that keep colours of their own (text inputs) take them again on a style change. As the
  // window's central view, the sheets and dialogs laid over the window are told too.
  QWidget* scope = qobject_cast<QMainWindow*>(parentWidget()) ? parentWidget() : this;
  const auto children = scope->findChildren<QWidget*>();
  for (QWidget* w : children) {
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(w, &change);
    w->update();
  }
  update();
}

const GlassStyle& glassStyleOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<const GlassThemeHost*>(w)) return host->glassStyle();
    // Sheets and dialogs are laid over the whole window, beside its central view: they take the
    // style of the host that view is.
    if (auto* window = qobject_cast<const QMainWindow*>(w))
      if (auto* host = qobject_cast<const GlassThemeHost*>(window->centralWidget())) return host->glassStyle();
  }
  return themeHostDefaultStyle();
}

void setDefaultGlassStyle(const GlassStyle& style) { themeHostDefaultStyle() = style; }

}  // namespace tamrix
