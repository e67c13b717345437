#pragma once

#include "services/notifications/in_app_banner_intents.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>

namespace tamrix {

class AnimatedBannerSlot;
class InAppNotificationService;
class PerformanceSettingsProvider;
class ThemeAnimator;

// The layer of in-app banners above the screen content: across the window's width, its bottom
// 12 px above the bottom edge, a column of one slot per active banner in queue order (the most
// urgent on top). Slots are kept per banner id, so a banner keeps its slot while others come and
// go; the column's height changes over 220 ms (at once with reduced motion).
class InAppNotificationHost : public QWidget {
  Q_OBJECT
public:
  static constexpr int kBottomOffset = 12;
  static constexpr int kResizeMs = 220;
  static constexpr int kSpacing = 0;

  // `performance` may be null: animations then stay on.
  InAppNotificationHost(InAppNotificationService& service, ThemeAnimator& theme,
                        PerformanceSettingsProvider* performance, QWidget* parent);

  void setRouteOpener(std::function<void(const QString&)> openRoute);
  AnimatedBannerSlot* slotFor(const QString& id) const;
  int slotCount() const { return static_cast<int>(_slots.size()); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _sync();
  void _relayout();
  void _applyTheme();
  bool _reducedMotion() const;
  int _targetHeight() const;

  InAppNotificationService& _service;
  InAppBannerIntents _intents;
  ThemeAnimator& _theme;
  QPointer<PerformanceSettingsProvider> _performance;
  std::map<QString, QPointer<AnimatedBannerSlot>> _slots;
  QVariantAnimation _heightAnimation;
  double _height = 0;
};

}  // namespace tamrix
