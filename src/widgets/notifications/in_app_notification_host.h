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

// The in-app banners: across the window's width, their bottom 12 px above the bottom edge, a
// column of one slot per active banner in queue order (the most urgent on top). Slots are kept
// per banner id, so a banner keeps its slot while others come and go; the column's height changes
// over 220 ms (at once with reduced motion).
//
// Laid over its parent, it places itself on the parent's bottom edge. As a strip of the window's
// own layout (`setTakesRoom`), it takes the room its column needs below the content instead, so
// no field or button of a screen is ever under a banner; its size hint follows the column.
class InAppNotificationHost : public QWidget {
  Q_OBJECT
public:
  static constexpr int kBottomOffset = 12;
  static constexpr int kResizeMs = 220;
  static constexpr int kSpacing = 0;
  // As a strip, the banners never take more than this share of the window's height: beyond it
  // their messages give up lines (down to one), so the page keeps room for its controls.
  static constexpr double kMaxWindowShare = 0.4;

  // `performance` may be null: animations then stay on.
  InAppNotificationHost(InAppNotificationService& service, ThemeAnimator& theme,
                        PerformanceSettingsProvider* performance, QWidget* parent);

  void setRouteOpener(std::function<void(const QString&)> openRoute);
  // A strip of a layout: the column's height (and the 12 px under it) is asked of the layout,
  // the banners lie inside the strip, and the strip paints the window's background behind them.
  void setTakesRoom(bool takesRoom);
  bool takesRoom() const { return _takesRoom; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  AnimatedBannerSlot* slotFor(const QString& id) const;
  int slotCount() const { return static_cast<int>(_slots.size()); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void _sync();
  void _relayout();
  void _applyTheme();
  bool _reducedMotion() const;
  int _targetHeight() const;
  int _columnWidth() const;
  int _stripHeight() const;
  void _fitToWindow();

  InAppNotificationService& _service;
  InAppBannerIntents _intents;
  ThemeAnimator& _theme;
  QPointer<PerformanceSettingsProvider> _performance;
  std::map<QString, QPointer<AnimatedBannerSlot>> _slots;
  QVariantAnimation _heightAnimation;
  double _height = 0;
  bool _takesRoom = false;
};

}  // namespace tamrix
