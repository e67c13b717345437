#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tamrix {

class InAppNotificationBanner;

// The place of one banner in the host's column. When it first appears the banner rises from 1.2
// times its height below its place while fading in (320 ms); with reduced motion it is in place
// at full opacity at once. There is no exit: the slot leaves with its banner.
class AnimatedBannerSlot : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDurationMs = 320;

  AnimatedBannerSlot(InAppNotificationBanner* banner, bool reducedMotion, QWidget* parent = nullptr);

  InAppNotificationBanner* banner() const { return _banner; }
  double progress() const { return _progress; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _apply(double v);

  InAppNotificationBanner* _banner;
  QVariantAnimation _animation;
  double _progress = 0.0;
};

}  // namespace tamrix
