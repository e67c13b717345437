#pragma once

#include "widgets/glass/controls/painted_control_host.h"
#include "widgets/glass/glass_container.h"

#include <functional>

class QVariantAnimation;

namespace tamrix {

class PressScaleEffect;

// A glass panel for rows and tiles. With a tap action it gives press feedback: it shrinks to
// 97 % while held (100 ms in, 180 ms back) and runs the action on release. With the action it is
// also a Tab stop that Enter or Space activates, and an accessible button named by its texts.
class GlassCard : public GlassContainer, public PaintedControlHost {
  Q_OBJECT
public:
  explicit GlassCard(QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap);
  bool isTappable() const { return bool(_onTap); }
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return _highlighted; }

  // The press animation's value, 0 (released) .. 1 (fully pressed).
  double pressValue() const { return _pressValue; }
  double currentScale() const { return 1 - 0.03 * _pressValue; }

  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override;
  QString paintedHostName() const override;
  bool isPressableHost() const override { return isTappable(); }
  void pressHost() override { _runTap(); }

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void _applyLook();
  void _runTap();
  void _animateTo(double target, int ms);

  std::function<void()> _onTap;
  bool _highlighted = false;
  bool _pressed = false;
  double _pressValue = 0;
  QVariantAnimation* _press;
};

}  // namespace tamrix
