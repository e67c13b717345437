#include "router/widgets/app_page_host.h"

#include "router/widgets/empty_page.h"
#include "router/widgets/macos_settings_section.h"
#include "router/widgets/page_transition_layer.h"
#include "router/widgets/routed_page.h"
#include "router/widgets/router_error_page.h"

#include <QLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVariantAnimation>

namespace tamrix {

AppPageHost::AppPageHost(Router& router, QStackedWidget* stack, PageFactory factory, QObject* parent)
    : QObject(parent), _router(router), _stack(stack), _factory(std::move(factory)) {
  _layer = new PageTransitionLayer(stack);
  _animation = new QVariantAnimation(this);
  _animation->setStartValue(0.0);
  _animation->setEndValue(1.0);
  connect(_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { _applyProgress(value.toDouble()); });
  connect(_animation, &QVariantAnimation::finished, this, [this] {
    if (_layer) _layer->end();
    Q_EMIT transitionFinished();
  });
  connect(&_router, &Router::changed, this, &AppPageHost::_sync);
  _sync();
}

AppPageHost::~AppPageHost() { _animation->stop(); }

void AppPageHost::setPagelessFactory(const QString& name, PagelessFactory factory, PageTransitionKind transition) {
  _pageless.insert(name, Pageless{std::move(factory), transition});
  _sync();
}

QWidget* AppPageHost::currentPage() const { return _stack ? _stack->currentWidget() : nullptr; }

bool AppPageHost::isTransitionRunning() const { return _animation->state() != QAbstractAnimation::Stopped; }

QWidget* AppPageHost::_createPage(const PageSpec& page) {
  const auto build = [this](const PageSpec& page, QWidget* parent) -> QWidget* {
    QWidget* widget = _factory ? _factory(page, parent) : nullptr;
    if (widget) return widget;
    if (page.screen == ScreenKind::routerError) return new RouterErrorPage(page, parent);
    return new EmptyPage(page, parent);
  };
  if (!page.settingsSection.isEmpty()) return new MacOsSettingsSection(page, build, _stack);
  return build(page, _stack);
}

QPixmap AppPageHost::_snapshot(QWidget* page, const QColor& under) const {
  if (!page || !_stack) return QPixmap();
  page->resize(_stack->size());
  if (page->layout()) page->layout()->activate();
  const QPixmap grabbed = page->grab();
  if (!under.isValid() || under.alpha() < 255 || !grabbed.hasAlphaChannel()) return grabbed;
  // Put over the colour the layer paints under it, the page is opaque: drawing it is a plain copy
  // and nothing under it needs painting on each frame.
  QPixmap shot(grabbed.size());
  shot.setDevicePixelRatio(grabbed.devicePixelRatio());
  shot.fill(under);
  QPainter painter(&shot);
  painter.drawPixmap(0, 0, grabbed);
  painter.end();
  return shot;
}

void AppPageHost::_sync() {
  if (!_stack) return;
  finishTransition();

  const QString oldTop = _order.isEmpty() ? QString() : _order.back();
  const QStringList oldOrder = _order;
  QStringList order;
  for (const auto& entry : _router.entries()) {
    const QString& key = entry.key;
    if (entry.pageless) {
      const auto found = _pageless.constFind(entry.name);
      if (found == _pageless.constEnd() || !found->build) continue;
      order << key;
      if (!_widgets.contains(key)) {
        QWidget* widget = found->build(entry, _stack);
        if (!widget) widget = new EmptyPage(PageSpec{}, _stack);
        _stack->addWidget(widget);
        _widgets.insert(key, widget);
        PageSpec pushed;
        pushed.pageKey = key;
        pushed.transition = found->transition;
        _specs.insert(key, pushed);
      }
      continue;
    }
    order << key;
    QWidget* widget = _widgets.value(key);
    if (widget && !(_specs.value(key) == entry.page)) {
      if (auto* routed = dynamic_cast<RoutedPage*>(widget)) {
        routed->setPageSpec(entry.page);
      } else {
        // A page that cannot take new values in place is built anew.
        _stack->removeWidget(widget);
        widget->deleteLater();
        widget = nullptr;
      }
    }
    if (!widget) {
      widget = _createPage(entry.page);
      _stack->addWidget(widget);
      _widgets.insert(key, widget);
    }
    _specs.insert(key, entry.page);
  }
  const QString newTop = order.isEmpty() ? QString() : order.back();
  QWidget* oldTopWidget = _widgets.value(oldTop);
  QWidget* newTopWidget = _widgets.value(newTop);

  // Which way the top moves: a page that was already below the old top is revealed (backwards);
  // anything else comes on top (forward).
  const bool changedTop = !oldTop.isEmpty() && oldTop != newTop && oldTopWidget && newTopWidget;
  const bool reverse = changedTop && oldOrder.contains(newTop);
  QPixmap lowerShot;
  QPixmap upperShot;
  Transition transition;
  int durationMs = 0;
  if (changedTop) {
    const PageSpec oldSpec = _specs.value(oldTop);
    const PageSpec newSpec = _specs.value(newTop);
    if (reverse) {
      transition = {true, oldSpec.transition, newSpec.transition};
      durationMs = RouteTransitions::timing(oldSpec.transition, _reducedMotion).reverseMs;
    } else {
      transition = {false, newSpec.transition, oldSpec.transition};
      durationMs = RouteTransitions::timing(newSpec.transition, _reducedMotion).forwardMs;
    }
    if (durationMs > 0) {
      QWidget* lower = reverse ? newTopWidget : oldTopWidget;
      QWidget* upper = reverse ? oldTopWidget : newTopWidget;
      // The layer paints the lower page over the window's colour; the upper one keeps its own
      // transparency, since what shows through it moves under it.
      lowerShot = _snapshot(lower, _layer ? _layer->palette().color(QPalette::Window) : QColor());
      upperShot = _snapshot(upper);
    }
  }

  // Widgets of pages that left the stack go now; their snapshots carry the transition.
  for (auto it = _widgets.begin(); it != _widgets.end();) {
    if (!order.contains(it.key())) {
      _stack->removeWidget(it.value());
      it.value()->deleteLater();
      _specs.remove(it.key());
      it = _widgets.erase(it);
    } else {
      ++it;
    }
  }
  _order = order;
  if (newTopWidget) _stack->setCurrentWidget(newTopWidget);

  if (changedTop && durationMs > 0 && _layer) {
    _transition = transition;
    _durationMs = durationMs;
    _layer->begin(lowerShot, upperShot);
    _applyProgress(0.0);
    _animation->setDuration(durationMs);
    _animation->start();
  }
}

void AppPageHost::_applyProgress(double progress) {
  if (!_layer) return;
  // Forward: the upper page's route animation and the lower page's secondary animation both run
  // 0 → 1. Backwards: the leaving upper page runs its animation 1 → 0 and uncovers the lower one.
  const double value = _transition.reverse ? 1.0 - progress : progress;
  _layer->setLooks(RouteTransitions::covered(_transition.lowerKind, _reducedMotion, value),
                   RouteTransitions::entering(_transition.upperKind, _reducedMotion, value));
}

void AppPageHost::seekTransition(double progress) {
  if (!isTransitionRunning()) return;
  _animation->pause();
  _applyProgress(progress);
}

void AppPageHost::finishTransition() {
  if (_animation->state() == QAbstractAnimation::Stopped) return;
  _animation->stop();
  if (_layer) _layer->end();
  Q_EMIT transitionFinished();
}

}  // namespace tamrix
