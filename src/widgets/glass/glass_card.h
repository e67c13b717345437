#pragma once

#include "widgets/glass/glass_container.h"

#include <functional>

class QVariantAnimation;

namespace tamrix {

class PressScaleEffect;

// A glass panel for rows and tiles. With a tap action it gives press feedback: it shrinks to
// 97 % while held (100 ms in, 180 ms back) and runs the action on release.
class GlassCard : public GlassContainer {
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

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _applyLook();
  void _animateTo(double target, int ms);

  std::function<void()> _onTap;
  bool _highlighted = false;
  bool _pressed = false;
  double _pressValue = 0;
  QVariantAnimation* _press;
};

}  // namespace tamrix
