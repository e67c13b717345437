/*
 * Keeps one banner in step with the service's current notification. A change in the service
 * replaces the banner, a parent resize lays it out again, and a theme change repaints it. An event
 * filter on the parent and its child widgets raises this layer whenever one of them is shown or
 * restacked.
 */
#include "widgets/notifications/app_notification_overlay.h"

#include "services/notifications/app_notification_service.h"
#include "widgets/notifications/glass_notification_banner.h"
#include "widgets/theme/theme_animator.h"

#include <QChildEvent>
#include <QEvent>

#include <cmath>

namespace tamrix {

AppNotificationOverlay::AppNotificationOverlay(AppNotificationService& service, ThemeAnimator& theme, QWidget* parent)
    : QWidget(parent), _service(service), _theme(theme) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) {
    parent->installEventFilter(this);
    for (QObject* sibling : parent->children()) _watch(sibling);
  }
  connect(&_service, &AppNotificationService::changed, this, &AppNotificationOverlay::_sync);
  connect(&_theme, &ThemeAnimator::changed, this, &AppNotificationOverlay::_applyTheme);
  _sync();
}

// Skipping `this` matters: `raise()` changes the overlay's own stacking, and watching itself would
// feed that event back into the filter.
void AppNotificationOverlay::_watch(QObject* sibling) {
  if (sibling != this && sibling->isWidgetType()) sibling->installEventFilter(this);
}

bool AppNotificationOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) _relayout();
    // Children added later need the filter too; the ones present at construction were covered
    // there.
    if (event->type() == QEvent::ChildAdded) _watch(static_cast<QChildEvent*>(event)->child());
  } else if (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange) {
    // A layer shown or raised over the window after the toast: the toast goes back on top.
    if (isVisible() && watched->parent() == parentWidget()) raise();
  }
  return QWidget::eventFilter(watched, event);
}

void AppNotificationOverlay::_sync() {
  const auto& current = _service.current();
  // The same toast is rebuilt only if its banner is gone; with no toast before or now there is
  // nothing to do.
  if (current == _shown && (_banner || !current)) return;
  if (_banner) {
    // Removed at once, also in the middle of its exit; it never dismisses a second time.
    _banner->abandon();
    _banner->hide();
    _banner->deleteLater();
    _banner.clear();
  }
  _shown = current;
  if (!current) {
    hide();
    return;
  }
  AppNotificationService* service = &_service;
  auto* banner = new GlassNotificationBanner(
      current, [service] { service->dismissCurrent(); }, this);
  _banner = banner;
  // The mask follows the banner through its slide, so clicks beside it reach the widgets below.
  connect(banner, &GlassNotificationBanner::geometryChangedForMask, this, [this] {
    if (_banner) setMask(QRegion(_banner->geometry()));
  });
  // Theme and geometry come before showing, so the first frame is already styled and placed.
  _applyTheme();
  _relayout();
  banner->show();
  show();
  raise();
}

void AppNotificationOverlay::_relayout() {
  QWidget* host = parentWidget();
  if (!host) return;
  const int pad = GlassNotificationBanner::kShadowPad;
  const int width = host->width();
  if (!_banner) {
    setGeometry(0, kTopOffset - pad, width, 0);
    return;
  }
  const QSizeF card = _banner->cardSize(width);
  // The widget is larger than the card by the shadow room on each side. For a 240 x 42 card in a
  // host 1000 wide, the size is 268 x 70 and x is 1000 - 12 - 268 + 14 = 734, which puts the
  // card's right edge at 988.
  const QSize size(static_cast<int>(std::ceil(card.width())) + 2 * pad,
                   static_cast<int>(std::ceil(card.height())) + 2 * pad);
  setGeometry(0, kTopOffset - pad, width, static_cast<int>(GlassNotificationBanner::kMarginTop) + size.height());
  // Resize first: the slide offset applied by `setRestPosition` is computed from the banner's
  // width.
  _banner->resize(size);
  _banner->setRestPosition(QPoint(width - static_cast<int>(GlassNotificationBanner::kMarginRight) - size.width() + pad,
                                  static_cast<int>(GlassNotificationBanner::kMarginTop)));
  setMask(QRegion(_banner->geometry()));
}

void AppNotificationOverlay::_applyTheme() {
  if (_banner) _banner->setTheme(_theme.theme(), _theme.tokens());
}

}  // namespace tamrix
