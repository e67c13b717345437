#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tamrix {

class AppNotificationService;
class GlassNotificationBanner;
class ThemeAnimator;
struct AppNotification;

// The topmost layer of the window: shows the current toast of the queue as a
// `GlassNotificationBanner` at the top right, 56 px below the top. Each new toast gets a new
// banner (and a fresh entrance); the layer takes clicks only where the banner is. It stays above
// everything its parent shows: a dialog, sheet or menu laid over the window after the toast came
// up does not cover it, and none closing takes it away before its time.
class AppNotificationOverlay : public QWidget {
  Q_OBJECT
public:
  static constexpr int kTopOffset = 56;

  AppNotificationOverlay(AppNotificationService& service, ThemeAnimator& theme, QWidget* parent);

  GlassNotificationBanner* banner() const { return _banner.data(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _sync();
  void _relayout();
  void _applyTheme();
  void _watch(QObject* sibling);

  AppNotificationService& _service;
  ThemeAnimator& _theme;
  QPointer<GlassNotificationBanner> _banner;
  std::shared_ptr<const AppNotification> _shown;
};

}  // namespace tamrix
