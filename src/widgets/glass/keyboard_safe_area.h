#pragma once

#include <QWidget>

namespace tamrix {

// Keeps its child above an on-screen keyboard: pads the bottom by the keyboard's inset while it
// is above zero. A desktop window has no such keyboard, so the inset stays zero there.
class KeyboardSafeArea : public QWidget {
  Q_OBJECT
public:
  explicit KeyboardSafeArea(QWidget* child, QWidget* parent = nullptr);

  void setKeyboardInset(double inset);
  double bottomPadding() const { return _inset > 0 ? _inset : 0; }

private:
  double _inset = 0;
};

}  // namespace tamrix
