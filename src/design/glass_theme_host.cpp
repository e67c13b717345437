#include "design/glass_theme_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>

#include <atomic>

namespace tamrix {

namespace {
GlassStyle& themeHostDefaultStyle() {
  static GlassStyle style = GlassStyle::darkStyle();
  return style;
}
// Every style set anywhere takes the next number, so that two hosts never share one.
uint64_t nextStyleRevision() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}
uint64_t& defaultStyleRevision() {
  static uint64_t revision = nextStyleRevision();
  return revision;
}
const GlassThemeHost* hostOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<const GlassThemeHost*>(w)) return host;
    // Sheets and dialogs are laid over the whole window, beside its central view: they take the
    // style of the host that view is.
    if (auto* window = qobject_cast<const QMainWindow*>(w))
      if (auto* host = qobject_cast<const GlassThemeHost*>(window->centralWidget())) return host;
  }
  return nullptr;
}
}  // namespace

GlassThemeHost::GlassThemeHost(const GlassStyle& style, QWidget* parent)
    : QWidget(parent), _style(style), _revision(nextStyleRevision()) {}

void GlassThemeHost::setGlassStyle(const GlassStyle& style) {
  _style = style;
  _revision = nextStyleRevision();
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
  const GlassThemeHost* host = hostOf(widget);
  return host ? host->glassStyle() : themeHostDefaultStyle();
}

uint64_t glassStyleRevisionOf(const QWidget* widget) {
  const GlassThemeHost* host = hostOf(widget);
  return host ? host->glassStyleRevision() : defaultStyleRevision();
}

void setDefaultGlassStyle(const GlassStyle& style) {
  themeHostDefaultStyle() = style;
  defaultStyleRevision() = nextStyleRevision();
}

}  // namespace tamrix
