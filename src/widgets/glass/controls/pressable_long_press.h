#pragma once

#include "core/clock.h"

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tamrix {

class PressScaleEffect;

// Wraps content that reacts to a long press (message bubbles): while held the content shrinks
// to 96 % (300 ms in, eased out), after 350 ms the action runs, and it springs back in 120 ms
// when the press ends or is cancelled. A release before 350 ms never runs the action.
class PressableLongPress : public QWidget {
  Q_OBJECT
public:
  PressableLongPress(QWidget* child, std::function<void()> onLongPress, QWidget* parent = nullptr,
                     Clock& clock = Clock::system());

  // Scale of the content for an animation value v: 1 - 0.04 * easeOutCubic(v).
  static double scaleFor(double v);
  double scaleValue() const { return _value; }
  QWidget* child() const { return _child; }

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  void _release();
  void _animateTo(double target, int ms);

  QWidget* _child;
  std::function<void()> _onLongPress;
  ClockTimer* _holdTimer;
  QVariantAnimation* _anim;
  QPoint _pressPos;
  bool _pressed = false;
  double _value = 0;
};

}  // namespace tamrix
